#include "setpoints/line_editor.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace vosklar {
namespace {

constexpr EditOutcome plain{};
constexpr EditOutcome accepted{true, false, false};
constexpr EditOutcome broken{false, true, false};
constexpr EditOutcome beeped{false, false, true};

struct EditCase {
  const char* name;
  std::string typed;          // typed first, one key per character
  std::vector<KeyCode> keys;  // then these
  std::string line;
  std::size_t cursor;
  bool insert;
  EditOutcome last;  // what the last key answered
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

struct Result {
  LineEditor editor;
  EditOutcome last;
};

Result run(const std::string& typed, const std::vector<KeyCode>& keys) {
  Result result;
  for (unsigned char c : typed) result.last = edit_key(result.editor, static_cast<KeyCode>(c));
  for (KeyCode k : keys) result.last = edit_key(result.editor, k);
  return result;
}

class KeySequence : public testing::TestWithParam<EditCase> {};

TEST_P(KeySequence, LeavesLineCursorAndMode) {
  const EditCase& c = GetParam();
  const Result result = run(c.typed, c.keys);
  EXPECT_EQ(result.editor.line, c.line);
  EXPECT_EQ(result.editor.cursor, c.cursor);
  EXPECT_EQ(result.editor.insert, c.insert);
  EXPECT_EQ(result.last.accept, c.last.accept);
  EXPECT_EQ(result.last.break_out, c.last.break_out);
  EXPECT_EQ(result.last.beep, c.last.beep);
}

std::string case_name(const testing::TestParamInfo<EditCase>& info) { return info.param.name; }

using namespace key;

INSTANTIATE_TEST_SUITE_P(
    Typing, KeySequence,
    testing::Values(
        EditCase{"typed_text_goes_in", "250", {}, "250", 3, false, plain},
        EditCase{"overwrite_replaces", "250", {home, '3'}, "350", 1, false, plain},
        EditCase{"insert_pushes_right", "250", {home, insert, '1'}, "1250", 1, true, plain},
        EditCase{"ctrl_r_is_ins",
                 "250",
                 {home, ctrl('R'), '1', ctrl('R'), '9'},
                 "1950",
                 2,
                 false,
                 plain},
        EditCase{"enter_accepts", "12", {enter}, "12", 2, false, accepted},
        EditCase{"ctrl_m_accepts", "12", {ctrl('M')}, "12", 2, false, accepted},
        EditCase{"upper_half_and_127_go_in", "", {130, 127, 255}, "\x82\x7F\xFF", 3, false, plain},
        EditCase{"listed_ctrl_letters_go_in",
                 "",
                 {ctrl('A'), ctrl('D'), ctrl('O'), ctrl('P'), ctrl('Q'), ctrl('S'), ctrl('V'),
                  ctrl('W'), ctrl('X'), ctrl('Y'), ctrl('Z')},
                 "\x01\x04\x0F\x10\x11\x13\x16\x17\x18\x19\x1A",
                 11,
                 false,
                 plain}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Erasing, KeySequence,
    testing::Values(
        EditCase{"backspace_deletes_left", "250", {backspace}, "25", 2, false, plain},
        EditCase{"ctrl_h_is_backspace", "250", {left, ctrl('H')}, "20", 1, false, plain},
        EditCase{"backspace_at_start_deletes_under_cursor",
                 "250",
                 {home, backspace},
                 "50",
                 0,
                 false,
                 plain},
        EditCase{"backspace_on_empty_line", "", {backspace}, "", 0, false, plain},
        EditCase{"del_deletes_under_cursor", "250", {home, del}, "50", 0, false, plain},
        EditCase{"del_at_end_does_nothing", "250", {del}, "250", 3, false, plain},
        EditCase{"ctrl_end_erases_to_end",
                 "12345",
                 {home, right, right, ctrl_end},
                 "12",
                 2,
                 false,
                 plain},
        EditCase{"ctrl_e_is_ctrl_end", "12345", {left, left, ctrl('E')}, "123", 3, false, plain},
        EditCase{"esc_erases_line", "12345", {left, escape}, "", 0, false, plain},
        EditCase{"ctrl_u_is_esc", "12345", {ctrl('U'), '7'}, "7", 1, false, plain}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Moving, KeySequence,
    testing::Values(
        EditCase{"left_stops_at_start", "ab", {left, left, left}, "ab", 0, false, plain},
        EditCase{"ctrl_bracket_is_left", "ab", {ctrl(']')}, "ab", 1, false, plain},
        EditCase{"right_at_end_appends_blank", "ab", {right, right}, "ab  ", 4, false, plain},
        EditCase{"ctrl_backslash_is_right", "ab", {home, ctrl('\\')}, "ab", 1, false, plain},
        EditCase{"end_goes_to_end", "abc", {home, end}, "abc", 3, false, plain},
        EditCase{"ctrl_k_ctrl_n_are_home_end",
                 "abc",
                 {ctrl('K'), right, ctrl('N'), ctrl('K')},
                 "abc",
                 0,
                 false,
                 plain},
        EditCase{"ctrl_left_to_previous_word", "ab 12.5", {ctrl_left}, "ab 12.5", 6, false, plain},
        EditCase{"ctrl_left_twice", "ab 12.5", {ctrl_left, ctrl_left}, "ab 12.5", 3, false, plain},
        EditCase{"ctrl_left_with_no_word_before",
                 "  ab",
                 {home, right, ctrl_left},
                 "  ab",
                 0,
                 false,
                 plain},
        EditCase{"ctrl_b_is_ctrl_left", "ab cd", {ctrl('B'), ctrl('B')}, "ab cd", 0, false, plain},
        EditCase{
            "ctrl_right_to_next_word", "ab -12", {home, ctrl_right}, "ab -12", 4, false, plain},
        EditCase{
            "ctrl_right_with_no_word_after", "ab  ", {home, ctrl_right}, "ab  ", 4, false, plain},
        EditCase{
            "ctrl_f_is_ctrl_right", "a.b", {home, ctrl('F'), ctrl('F')}, "a.b", 3, false, plain}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    Tab, KeySequence,
    testing::Values(
        EditCase{"tab_from_start", "", {tab}, std::string(8, ' '), 8, false, plain},
        EditCase{"tab_to_next_stop", "abc", {tab, 'x'}, "abc     x", 9, false, plain},
        EditCase{"tab_on_a_stop_goes_a_full_stop",
                 std::string(8, 'a'),
                 {ctrl('I')},
                 std::string(8, 'a') + std::string(8, ' '),
                 16,
                 false,
                 plain},
        EditCase{"tab_overwrites", "abcdefghij", {home, right, tab}, "a       ij", 8, false, plain},
        EditCase{"tab_inserts",
                 "abcdefghij",
                 {home, right, insert, tab},
                 "a       bcdefghij",
                 8,
                 true,
                 plain}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    InsertMode, KeySequence,
    testing::Values(
        EditCase{"left_ends_insert", "ab", {insert, left}, "ab", 1, false, plain},
        EditCase{"right_ends_insert", "ab", {insert, home, right}, "ab", 1, false, plain},
        EditCase{"word_move_ends_insert", "ab", {insert, ctrl_left}, "ab", 0, false, plain},
        EditCase{"ctrl_end_ends_insert", "ab", {insert, ctrl_end}, "ab", 2, false, plain},
        EditCase{"esc_ends_insert", "ab", {insert, escape}, "", 0, false, plain},
        EditCase{"enter_ends_insert", "ab", {insert, enter}, "ab", 2, false, accepted},
        EditCase{"backspace_keeps_insert", "ab", {insert, backspace}, "a", 1, true, plain},
        EditCase{"del_keeps_insert", "ab", {insert, home, insert, del}, "b", 0, true, plain},
        EditCase{"tab_keeps_insert", "", {insert, tab}, std::string(8, ' '), 8, true, plain},
        EditCase{"typing_keeps_insert", "", {insert, '5'}, "5", 1, true, plain},
        EditCase{"beep_keeps_insert", "5", {insert, up}, "5", 1, true, beeped}),
    case_name);

INSTANTIATE_TEST_SUITE_P(
    OtherKeys, KeySequence,
    testing::Values(
        EditCase{"ctrl_c_breaks_out", "12", {ctrl_c}, "12", 2, false, broken},
        EditCase{"function_keys_ignored", "12", {f1, f4, f5, f10, f11, f12}, "12", 2, false, plain},
        EditCase{"ctrl_j_does_nothing", "12", {ctrl('J')}, "12", 2, false, plain},
        EditCase{"ctrl_t_does_nothing", "12", {ctrl('T')}, "12", 2, false, plain},
        EditCase{"ctrl_at_does_nothing", "12", {scan(3)}, "12", 2, false, plain},
        EditCase{"alt_minus_does_nothing", "12", {scan(130)}, "12", 2, false, plain},
        EditCase{"swallowed_ctrl_up_does_nothing", "12", {scan(141)}, "12", 2, false, plain}),
    case_name);

TEST(BeepingKeys, BeepAndChangeNothing) {
  const std::vector<KeyCode> beepers{up,           down,           page_up,   page_down, ctrl_home,
                                     ctrl_page_up, ctrl_page_down, shift_tab, ctrl('G'), ctrl('L'),
                                     ctrl('^'),    ctrl('_'),      scan(16),  scan(25),  scan(30),
                                     scan(38),     scan(44),       scan(50),  // Alt with letters
                                     scan(120),    scan(129),                 // Alt with digits
                                     scan(84),     scan(93),       scan(94),  scan(103), scan(104),
                                     scan(113),                 // Shift, Ctrl, Alt with F1-F10
                                     scan(135),    scan(140)};  // and with F11, F12
  for (KeyCode k : beepers) {
    const Result result = run("12", {left, k});
    EXPECT_TRUE(result.last.beep) << k;
    EXPECT_FALSE(result.last.accept || result.last.break_out) << k;
    EXPECT_EQ(result.editor.line, "12") << k;
    EXPECT_EQ(result.editor.cursor, 1u) << k;
  }
}

// The PC's line entry holds 255 characters.
class FullLine : public testing::Test {
 protected:
  LineEditor editor{std::string(255, '1'), 255, false};
};

TEST_F(FullLine, RefusesATypedCharacterAtTheEndWithABeep) {
  EXPECT_TRUE(edit_key(editor, '2').beep);
  EXPECT_EQ(editor.line, std::string(255, '1'));
  EXPECT_EQ(editor.cursor, 255u);
}

TEST_F(FullLine, RefusesAnInsertAnywhere) {
  edit_key(editor, home);
  edit_key(editor, insert);
  EXPECT_TRUE(edit_key(editor, '2').beep);
  EXPECT_EQ(editor.line.size(), 255u);
  EXPECT_EQ(editor.cursor, 0u);
}

TEST_F(FullLine, StillTakesAnOverwrite) {
  edit_key(editor, home);
  EXPECT_FALSE(edit_key(editor, '2').beep);
  EXPECT_EQ(editor.line, '2' + std::string(254, '1'));
}

TEST_F(FullLine, RefusesRightAtTheEndAndATabPastIt) {
  EXPECT_TRUE(edit_key(editor, right).beep);
  EXPECT_EQ(editor.line.size(), 255u);
  EXPECT_EQ(editor.cursor, 255u);

  edit_key(editor, home);
  for (int i = 0; i < 250; ++i) edit_key(editor, right);
  EXPECT_TRUE(edit_key(editor, tab).beep);  // 250 to 256 would pass the end
  EXPECT_EQ(editor.line, std::string(255, '1'));
  EXPECT_EQ(editor.cursor, 250u);
}

TEST(LineLimit, TypingStopsAtTheLastCharacter) {
  LineEditor editor;
  for (int i = 0; i < 255; ++i) EXPECT_FALSE(edit_key(editor, 'x').beep);
  EXPECT_TRUE(edit_key(editor, 'x').beep);
  EXPECT_EQ(editor.line.size(), 255u);
}

}  // namespace
}  // namespace vosklar
