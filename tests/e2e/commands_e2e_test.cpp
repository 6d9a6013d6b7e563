// The commands through the real serial code: each function key's frame and its echo, the
// tester's reply and its decoded measurement, the reset, a silent tester, replies that carry
// control bytes or an unreadable field, and the measurement log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.hpp"
#include "e2e/screen.hpp"

namespace vosklar::e2e {
namespace {

using namespace std::chrono_literals;

constexpr milliseconds screen_timeout = 10s;

// The four code texts of the built-in setpoints: 200 V, 154 V, -4.5 V, 6.3 V.
constexpr std::string_view built_in_codes = "01FF018A00830166";

constexpr std::array<int, 4> field_columns{11, 28, 43, 62};

// A measurement as the tester sends it and as the console should show it: the scaled values
// in "###.#", the field values in "####".
struct Measurement {
  std::string reply;
  std::array<std::string, 8> scaled;
  std::array<std::string, 8> values;
};

// Everything off: the tester's converters all read 0.
const Measurement all_off{"01" + std::string(32, '0'),
                          {"  0.0", "  0.0", "  0.0", "  0.0", "  0.0", "  0.0", "  0.0", "  0.0"},
                          {"   0", "   0", "   0", "   0", "   0", "   0", "   0", "   0"}};

// Filaments on: only the negative supply comes up, to the grid code 131 of 1024 steps of
// 35 V: -4.4775... V, through the tester's 50:1 divider -92 steps of 1/1024.
const Measurement filaments_on{
    "01" + std::string(28, '0') + "FFA4",
    {"  0.0", "  0.0", "  0.0", "  0.0", "  0.0", "  0.0", "  0.0", " -0.1"},
    {"   0", "   0", "   0", "   0", "   0", "   0", "   0", " -92"}};

// High voltage on with cold filaments: no current flows. Anode_1 reads the anode code 511 in
// steps of 0.390625 V (199.6 V); the others read through the 50:1 divider in 1/1024 steps:
// 199.609375 V is 4088, the screen's 153.90625 V is 3152.
const Measurement high_voltage{
    "0101FF0FF80C500C50000000000000FFA4",
    {"199.6", "  4.0", "  3.1", "  3.1", "  0.0", "  0.0", "  0.0", " -0.1"},
    {" 511", "4088", "3152", "3152", "   0", "   0", "   0", " -92"}};

// The rows the command and its answer fill: rows 17, 18, 20 and the measurement block. A
// field is written over the one before without blanking, so the tail of a longer earlier
// field would stay standing.
std::vector<std::pair<int, std::string>> expected_rows(std::string_view frame, const Measurement& m,
                                                       const Measurement* before = nullptr) {
  std::vector<std::pair<int, std::string>> rows = {
      {17, padded("Characters send:    " + std::string(frame))},
      {18, padded("Charecters echo:    " + std::string(frame))},
      {20, padded("String Received:    " + m.reply)},
      {22, padded("Status Received:")},
  };
  for (int half = 0; half < 2; ++half) {
    std::string scaled(80, ' ');
    std::string values = padded("Dec:");
    std::string texts = padded("HEX:");
    for (const Measurement* shown : {before, &m}) {
      if (shown == nullptr) continue;
      for (std::size_t k = 0; k < 4; ++k) {
        const std::size_t j = static_cast<std::size_t>(half) * 4 + k;
        const std::size_t at = static_cast<std::size_t>(field_columns[k] - 1);
        scaled.replace(at, shown->scaled[j].size(), shown->scaled[j]);
        values.replace(at, shown->values[j].size(), shown->values[j]);
        texts.replace(at, 4, shown->reply.substr(2 + 4 * j, 4));
      }
    }
    const int first = half == 0 ? 26 : 34;
    rows.push_back({first, scaled});
    rows.push_back({first + 2, values});
    rows.push_back({first + 3, texts});
  }
  return rows;
}

// Waits for the rows; on failure records every row that differs.
void expect_rows(TermSession& session, const std::vector<std::pair<int, std::string>>& rows) {
  const auto all_shown = [&] {
    for (const auto& [row, text] : rows)
      if (session.row(row) != text) return false;
    return true;
  };
  if (session.wait_until(all_shown, screen_timeout)) return;
  for (const auto& [row, text] : rows) EXPECT_EQ(session.row(row), text) << "row " << row;
  ADD_FAILURE() << "the terminal shows\n" << session.screen_dump();
}

// The console on the pty of a separate simulated tester, through the real serial code.
class OnSerialLine : public ::testing::Test {
 protected:
  void SetUp() override {
    tester_ = std::make_unique<TesterProcess>();
    ASSERT_NO_FATAL_FAILURE(session_ = start_console({"--port", tester_->pty_path()}));
  }
  void TearDown() override {
    if (!session_) return;
    session_->send_key("F11");
    EXPECT_EQ(session_->wait_exit(5s), 0) << session_->screen_dump();
  }

  TermSession& session() { return *session_; }

 private:
  // Declared first so that it outlives the console on its line.
  std::unique_ptr<TesterProcess> tester_;
  std::unique_ptr<TermSession> session_;
};

struct CommandCase {
  std::string key;
  std::string code;
  const Measurement* answer;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.key << " (" << c.code << ")"; }

class Command : public OnSerialLine, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Command, SendsItsFrameShowsTheEchoAndDecodesTheReply) {
  const CommandCase& c = GetParam();
  session().send_key(c.key);
  expect_rows(session(), expected_rows(c.code + std::string(built_in_codes), *c.answer));
}

// From a fresh tester; a pulse measurement puts the high voltage on only while it measures.
INSTANTIATE_TEST_SUITE_P(FunctionKeys, Command,
                         ::testing::Values(CommandCase{"F5", "01", &filaments_on},
                                           CommandCase{"F6", "02", &high_voltage},
                                           CommandCase{"F7", "03", &high_voltage},
                                           CommandCase{"F8", "04", &all_off},
                                           CommandCase{"F9", "05", &all_off},
                                           CommandCase{"F10", "06", &all_off}),
                         [](const auto& key) { return key.param.key; });

TEST_F(OnSerialLine, EscResetsTheTesterAndShowsNothing) {
  session().send_key("F5");
  expect_rows(session(), expected_rows("01" + std::string(built_in_codes), filaments_on));
  const auto picture = rows_of(session());

  session().send_key("Esc");
  session().pump_for(300ms);
  EXPECT_EQ(rows_of(session()), picture) << session().screen_dump();

  // The reset switched the filaments off again, so the grid supply reads 0.
  session().send_key("F9");
  expect_rows(session(), expected_rows("05" + std::string(built_in_codes), all_off, &filaments_on));
}

std::unique_ptr<TermSession> simulate(std::string_view behaviour,
                                      std::vector<std::string> more = {}) {
  more.insert(more.begin(), "--simulate=" + std::string(behaviour));
  return start_console(std::move(more));
}

TEST(SilentTester, KeyInterruptsTheTransmissionInRedOnWhite) {
  auto session = simulate("no-echo");
  session->send_key("F5");
  ASSERT_TRUE(session->wait_until([&] { return shows(*session, 17, 21, "0"); }, screen_timeout))
      << session->screen_dump();
  session->send("x");

  constexpr std::string_view interrupted = "TRANSMISSION INTERRUPTED";
  ASSERT_TRUE(
      session->wait_until([&] { return shows(*session, 17, 40, interrupted); }, screen_timeout))
      << session->screen_dump();
  // Only the first character went out, and no echo came.
  std::string sent = padded("Characters send:    0");
  sent.replace(39, interrupted.size(), interrupted);
  EXPECT_EQ(session->row(17), sent);
  EXPECT_EQ(session->row(18), padded("Charecters echo:"));
  for (int c = 40; c < 40 + static_cast<int>(interrupted.size()); ++c)
    EXPECT_EQ(session->colours_at(17, c), (PcColours{4, 7})) << "column " << c;
  EXPECT_EQ(session->colours_at(17, 39), (PcColours{14, 1}));
  EXPECT_EQ(session->colours_at(17, 64), (PcColours{14, 1}));

  session->send_key("F11");
  EXPECT_EQ(session->wait_exit(5s), 0) << session->screen_dump();
}

std::size_t count(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(ControlBytesInTheReply, ReachTheTerminalOnlyAsTheConsoleWritesThem) {
  auto session = simulate("ansi");
  session->send_key("F5");
  // The reply ends in a form feed, which clears the console; the measurement written after it
  // ends in the same form feed (field 8's text), and then only the setpoint rows come back.
  ASSERT_TRUE(session->wait_until(
      [&] { return shows(*session, 9, 62, "0166") && !shows(*session, 1, 6, "****"); },
      screen_timeout))
      << session->screen_dump();
  session->pump_for(300ms);
  for (int r = 1; r <= session->rows(); ++r) {
    if (r == 6 || r == 8 || r == 9) continue;
    EXPECT_EQ(session->row(r), padded("")) << "row " << r << "\n" << session->screen_dump();
  }
  EXPECT_EQ(session->row(8),
            padded("           511              394            131                358"));
  EXPECT_EQ(session->colours_at(1, 1), (PcColours{14, 1}));
  EXPECT_EQ(session->colours_at(session->rows(), 80), (PcColours{14, 1}));

  const std::string& out = session->output();
  // The escape came as its glyph, followed by the rest of the sequence as text.
  EXPECT_NE(out.find("\u2190[2J"), std::string::npos);
  EXPECT_EQ(out.find('\f'), std::string::npos) << "a form feed reached the terminal";
  // The program's own erase is always the start of a repaint.
  EXPECT_EQ(count(out, "\x1b[2J"), count(out, "\x1b[0m\x1b[H\x1b[2J"));
  EXPECT_FALSE(session->alternate_screen());
  EXPECT_TRUE(session->running());
  session->send_key("F11");
  EXPECT_EQ(session->wait_exit(5s), 0) << session->screen_dump();
}

TEST(UnreadableField, PercentSignEndsTheProgramWithTheFaultReport) {
  auto session = simulate("percent");
  session->send_key("F5");
  ASSERT_TRUE(
      session->wait_until([&] { return shows(*session, 25, 1, "Hit any key"); }, screen_timeout))
      << session->screen_dump();
  // The report follows the reply on row 20; the fault came before any field was shown. What
  // to do follows it, broken between words.
  EXPECT_TRUE(std::regex_match(
      session->row(21),
      std::regex("Type mismatch in module VOSKLAR2 at address [0-9A-F]{4}:[0-9A-F]{4} *")))
      << session->screen_dump();
  const auto trimmed = [](std::string row) { return row.erase(row.find_last_not_of(' ') + 1); };
  EXPECT_EQ(trimmed(session->row(22)) + " " + trimmed(session->row(23)),
            "A reply field began with % or &, so the reply was garbled on the line or by the "
            "tester: check the cable and the tester, then measure again.")
      << session->screen_dump();
  EXPECT_TRUE(shows(*session, 25, 1, key_prompt));
  EXPECT_EQ(session->row(26), padded(""));
  EXPECT_EQ(answer_key_prompt(*session), 1) << session->screen_dump();
  expect_terminal_as_found(*session);
}

// The misbehaving tester that measures too much: every field in its oversize form but
// Anode_1's field value and the scaled values that fit.
TEST(OversizeTester, ShowsTheOversizeFormOfEveryFieldTooBigForItsPicture) {
  auto session = simulate("oversize");
  session->send_key("F9");
  const Measurement oversize{
      "0110008000"
      "7FFF2710FC1831E76716EE17",
      {"%1600.0", "-32.0", " 32.0", "  9.8", " -1.0", " 12.5", " 25.8", " -4.5"},
      {"4096", "%-32768", "%32767", "%10000", "%-1000", "%12775", "%26390", "%-4585"}};
  expect_rows(*session, expected_rows("05" + std::string(built_in_codes), oversize));
  session->send_key("F11");
  EXPECT_EQ(session->wait_exit(5s), 0) << session->screen_dump();
}

// Setpoints typed before the first measurement: F1 to F4 with a value each, or none.
struct StartValues {
  std::string name;
  std::array<std::string, 4> typed;  // empty: the built-in setpoint stays
};

void PrintTo(const StartValues& c, std::ostream* out) { *out << c.name; }

class FirstMeasurement : public ::testing::TestWithParam<StartValues> {};

// F5, F7, F9: filaments on, high voltage on, measure. Whatever the setpoints within their
// bounds, the simulated tester's readings fit their fields: no "%" in the measurement block.
TEST_P(FirstMeasurement, ShowsEveryReadingInItsField) {
  auto session = simulate("normal");
  const std::array<std::string_view, 4> entry_keys{"F1", "F2", "F3", "F4"};
  std::string codes(built_in_codes);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::string& value = GetParam().typed[i];
    if (value.empty()) continue;
    const std::string code_before = text_at(*session, 9, field_columns[i], 4);
    session->send_key(entry_keys[i]);
    ASSERT_TRUE(session->wait_until(
        [&] {
          return session->colours_at(6, field_columns[i]) == (PcColours{14, 2});
        },
        screen_timeout))
        << session->screen_dump();
    session->send(value + "\r");
    ASSERT_TRUE(session->wait_until(
        [&] {
          return session->colours_at(6, field_columns[i]) == (PcColours{14, 1}) &&
                 text_at(*session, 9, field_columns[i], 4) != code_before;
        },
        screen_timeout))
        << session->screen_dump();
    codes.replace(4 * i, 4, text_at(*session, 9, field_columns[i], 4));
  }
  for (const auto& [key, command] : {std::pair{"F5", "01"}, {"F7", "03"}, {"F9", "05"}}) {
    session->send_key(key);
    const std::string frame = padded("Characters send:    " + std::string(command) + codes);
    ASSERT_TRUE(session->wait_until([&] { return session->row(17) == frame; }, screen_timeout))
        << session->screen_dump();
    ASSERT_TRUE(session->wait_quiet(300ms, screen_timeout)) << session->screen_dump();
    ASSERT_EQ(session->row(20).substr(20, 2), "01") << session->screen_dump();
    for (int r = 26; r <= 37; ++r)
      EXPECT_EQ(session->row(r).find('%'), std::string::npos) << key << " row " << r << "\n"
                                                              << session->screen_dump();
  }
  session->send_key("F11");
  EXPECT_EQ(session->wait_exit(5s), 0) << session->screen_dump();
}

INSTANTIATE_TEST_SUITE_P(Setpoints, FirstMeasurement,
                         ::testing::Values(StartValues{"BuiltIn", {}},
                                           StartValues{"AllAtTheirTop", {"400", "400", "0", "18"}},
                                           StartValues{"ScreenHighAnodeLow",
                                                       {"0", "400", "0", "18"}},
                                           StartValues{"AllAtTheirBottom", {"0", "0", "-35", "0"}}),
                         [](const auto& c) { return c.param.name; });

// The tester on a pseudo-terminal ends, as its manual page says, once the console has closed
// the port for good (5 s without it); a console that comes back within them finds it there.
// Before the first console it waits without a limit: the operator may still be starting it.
TEST(TesterOnAPty, EndsWhenTheConsoleHasClosedThePortForGood) {
  TesterProcess tester;
  EXPECT_EQ(tester.wait_exit(6s), -1) << "it gave up before any console came";
  for (int run = 0; run < 2; ++run) {
    TermSession session({vosklar_binary(), "--port", tester.pty_path()});
    ASSERT_TRUE(session.wait_until([&] { return shows_first_screen(session); }, screen_timeout))
        << session.screen_dump();
    session.send_key("F9");  // the second console is answered: the tester stayed
    ASSERT_TRUE(session.wait_until(
        [&] { return text_at(session, 20, 21, 34).find(' ') == std::string::npos; },
        screen_timeout))
        << session.screen_dump();
    session.send_key("F11");
    ASSERT_EQ(session.wait_exit(5s), 0);
  }
  EXPECT_EQ(tester.wait_exit(10s), 0);
}

// SIGTERM, SIGINT and SIGHUP each end the tester with status 0, as its manual page says.
TEST(TesterOnAPty, EndsWithStatusZeroOnSigtermSigintAndSighup) {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    TesterProcess tester;
    EXPECT_EQ(tester.stop(milliseconds(2000), signal_number), 0) << ::strsignal(signal_number);
  }
}

// vosklar-tester --valve puts that valve on its socket: a 12AX7 at 200 V and 0 V on its
// grid draws a few mA of cathode current and, a triode, no screen current.
TEST(ValveOnTheSocket, IsTheOneTheTesterWasStartedWith) {
  TesterProcess tester({"--valve", "12AX7"});
  TermSession session({vosklar_binary(), "--port", tester.pty_path()});
  ASSERT_TRUE(session.wait_until([&] { return shows_first_screen(session); }, screen_timeout))
      << session.screen_dump();
  session.send_key("F3");
  ASSERT_TRUE(session.wait_until(
      [&] {
        return session.colours_at(6, 43) == (PcColours{14, 2});
      },
      screen_timeout))
      << session.screen_dump();
  session.send("0\r");
  ASSERT_TRUE(session.wait_until([&] { return shows(session, 9, 43, "0000"); }, screen_timeout))
      << session.screen_dump();
  for (const auto& [key, command] : {std::pair{"F5", "01"}, {"F7", "03"}, {"F9", "05"}}) {
    session.send_key(key);
    const std::string echoed =
        padded("Charecters echo:    " + std::string(command) + "01FF018A00000166");
    ASSERT_TRUE(session.wait_until([&] { return session.row(18) == echoed; }, screen_timeout))
        << session.screen_dump();
    ASSERT_TRUE(session.wait_quiet(300ms, screen_timeout)) << session.screen_dump();
  }
  EXPECT_EQ(text_at(session, 36, 11, 4), "   0") << session.screen_dump();
  const int cathode_1x = std::stoi(text_at(session, 36, 28, 4));
  EXPECT_GT(cathode_1x, 0) << session.screen_dump();
  EXPECT_LT(cathode_1x, 1000) << session.screen_dump();  // below 25 mA
  session.send_key("F11");
  EXPECT_EQ(session.wait_exit(5s), 0) << session.screen_dump();
}

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  if (line.ends_with(',')) fields.emplace_back();  // an empty last field
  return fields;
}

// One log line: time, command, four setpoints in volts, their four codes, eight raw values,
// eight values as shown, the five measured voltages in volts, the anode's, the screen's and
// the cathode's current in mA, the sweep's point, the valve and its label.
constexpr std::size_t log_columns = 37;

struct LoggedMeasurement {
  std::string command;
  std::array<int, 8> raw;
  std::array<float, 8> scaled;
};

void expect_log_line(const std::string& line, const LoggedMeasurement& expected) {
  const auto fields = csv_fields(line);
  ASSERT_EQ(fields.size(), log_columns) << line;
  EXPECT_TRUE(std::regex_match(
      fields[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?([+-]\d\d:\d\d|Z))")))
      << fields[0];
  EXPECT_EQ(fields[1], expected.command);
  // Read back as singles: the log promises the value, not a number of digits.
  const std::array<float, 4> setpoints{200.0f, 154.0f, -4.5f, 6.3f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(std::stof(fields[2 + i]), setpoints[i]) << line;
  const std::array<std::string, 4> codes{"511", "394", "131", "358"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(fields[6 + i], codes[i]) << line;
  for (std::size_t j = 0; j < 8; ++j) {
    EXPECT_EQ(fields[10 + j], std::to_string(expected.raw[j])) << "raw " << j + 1 << ": " << line;
    EXPECT_EQ(std::stof(fields[18 + j]), expected.scaled[j]) << "scaled " << j + 1 << ": " << line;
  }
  // In volts by the built-in profile: Anode_1 in steps of 400/1024 V, the others through 50:1.
  const std::array<std::size_t, 5> voltages{0, 1, 2, 3, 7};
  for (std::size_t v = 0; v < voltages.size(); ++v) {
    const std::size_t j = voltages[v];
    EXPECT_DOUBLE_EQ(std::stod(fields[26 + v]), expected.raw[j] * (j == 0 ? 400.0 : 50.0) / 1024)
        << "volts of field " << j + 1 << ": " << line;
  }
  // The anode takes what the cathode gives less the screen's share (25/1024 mA a step).
  EXPECT_DOUBLE_EQ(std::stod(fields[32]), expected.raw[4] * 25.0 / 1024) << line;
  EXPECT_DOUBLE_EQ(std::stod(fields[31]), std::stod(fields[33]) - std::stod(fields[32])) << line;
  EXPECT_EQ(fields[34], "") << "measured by hand, not a sweep's point: " << line;
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "vosklar-log-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    path_ = directory_ + "/measurements.csv";
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
  }

  // One run of the console with the log: one command, its measurement, F11.
  void log_one(std::string_view key, std::string_view code, const Measurement& shown) {
    auto session = simulate("normal", {"--log", path_});
    session->send_key(key);
    expect_rows(*session, expected_rows(std::string(code) + std::string(built_in_codes), shown));
    session->send_key("F11");
    EXPECT_EQ(session->wait_exit(5s), 0) << session->screen_dump();
  }

  std::string directory_;
  std::string path_;
};

TEST_F(LogFile, GetsAHeaderOnceAndALineForEveryMeasurement) {
  log_one("F9", "05", all_off);
  auto lines = lines_of(path_);
  ASSERT_EQ(lines.size(), 2u);
  const auto header = csv_fields(lines[0]);
  EXPECT_EQ(header.size(), log_columns) << lines[0];
  EXPECT_EQ(header.front(), "time") << lines[0];
  expect_log_line(lines[1], {"05", {}, {}});

  // A second run appends to what the first left.
  log_one("F6", "02", high_voltage);
  const auto first_run = lines;
  lines = lines_of(path_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 2), first_run);
  expect_log_line(lines[2], {"02",
                             {511, 4088, 3152, 3152, 0, 0, 0, -92},
                             {199.609375f, 4088 / 1024.0f, 3152 / 1024.0f, 3152 / 1024.0f, 0, 0, 0,
                              -92 / 1024.0f}});
}

TEST_F(LogFile, ThatCannotBeOpenedEndsWithStatusTwoBeforeTheTerminalIsTouched) {
  TermSession session({vosklar_binary(), "--simulate", "--log", directory_});
  ASSERT_EQ(session.wait_exit(5s), 2) << session.screen_dump();
  EXPECT_EQ(session.output().rfind(
                "vosklar: --log " + directory_ + ": a directory, not a regular file", 0),
            0u)
      << session.output();
  EXPECT_EQ(session.output().find('\x1b'), std::string::npos) << "the screen was drawn";
  EXPECT_TRUE(same_termios(session.termios_before(), session.termios_after()));
}

}  // namespace
}  // namespace vosklar::e2e
