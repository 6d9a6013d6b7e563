#pragma once
#include <cstdint>

namespace vosklar {

// 0 for no key, the character's code (1..255) for an ordinary key, 1000 plus the PC scan code
// for an extended key.
using KeyCode = std::int16_t;

// The PC keyboard's scan codes of the extended keys, each named once. A run of keys in a row
// of the keyboard (Alt with the letters, the function keys with a modifier) has consecutive
// codes, named by its first and last.
namespace scan_code {
inline constexpr int ctrl_at = 3;  // Ctrl+@, Ctrl+Space, Ctrl+2: a zero byte with this code
inline constexpr int shift_tab = 15;
inline constexpr int alt_q = 16, alt_p = 25;  // Alt with Q W E R T Y U I O P
inline constexpr int alt_a = 30, alt_l = 38;  // Alt with A S D F G H J K L
inline constexpr int alt_z = 44, alt_m = 50;  // Alt with Z X C V B N M
inline constexpr int f1 = 59, f10 = 68;       // F1 to F10
inline constexpr int home = 71, up = 72, page_up = 73, left = 75, centre = 76, right = 77, end = 79,
                     down = 80, page_down = 81, insert = 82, del = 83;
inline constexpr int shift_f1 = 84, ctrl_f1 = 94, alt_f1 = 104, alt_f10 = 113;  // F1-F10 each
inline constexpr int ctrl_left = 115, ctrl_right = 116, ctrl_end = 117, ctrl_page_down = 118,
                     ctrl_home = 119;
inline constexpr int alt_1 = 120, alt_0 = 129, alt_equals = 131;  // Alt with 1 2 ... 0 - =
inline constexpr int ctrl_page_up = 132;
inline constexpr int f11 = 133, f12 = 134, shift_f11 = 135, shift_f12 = 136, ctrl_f11 = 137,
                     ctrl_f12 = 138, alt_f11 = 139, alt_f12 = 140;
inline constexpr int ctrl_up = 141, ctrl_centre = 143, ctrl_down = 145, ctrl_insert = 146,
                     ctrl_del = 147, ctrl_tab = 148;
inline constexpr int alt_home = 151, alt_up = 152, alt_page_up = 153, alt_down = 154,
                     alt_left = 155, alt_right = 157, alt_end = 159, alt_page_down = 161,
                     alt_insert = 162, alt_del = 163, alt_tab = 165;
}  // namespace scan_code

namespace key {
inline constexpr KeyCode none = 0;
inline constexpr KeyCode ctrl_c = 3;
inline constexpr KeyCode backspace = 8;
inline constexpr KeyCode tab = 9;
inline constexpr KeyCode enter = 13;
inline constexpr KeyCode escape = 27;
// Ctrl with a letter or with one of @ [ \ ] ^ _ gives the code of that character less 64.
constexpr KeyCode ctrl(char c) { return static_cast<KeyCode>(c & 0x1F); }

inline constexpr KeyCode extended = 1000;
constexpr KeyCode scan(int code) { return static_cast<KeyCode>(extended + code); }

inline constexpr KeyCode shift_tab = scan(scan_code::shift_tab);
inline constexpr KeyCode f1 = scan(scan_code::f1);
inline constexpr KeyCode f2 = scan(scan_code::f1 + 1);
inline constexpr KeyCode f3 = scan(scan_code::f1 + 2);
inline constexpr KeyCode f4 = scan(scan_code::f1 + 3);
inline constexpr KeyCode f5 = scan(scan_code::f1 + 4);
inline constexpr KeyCode f6 = scan(scan_code::f1 + 5);
inline constexpr KeyCode f7 = scan(scan_code::f1 + 6);
inline constexpr KeyCode f8 = scan(scan_code::f1 + 7);
inline constexpr KeyCode f9 = scan(scan_code::f1 + 8);
inline constexpr KeyCode f10 = scan(scan_code::f10);
inline constexpr KeyCode home = scan(scan_code::home);
inline constexpr KeyCode up = scan(scan_code::up);
inline constexpr KeyCode page_up = scan(scan_code::page_up);
inline constexpr KeyCode left = scan(scan_code::left);
inline constexpr KeyCode right = scan(scan_code::right);
inline constexpr KeyCode end = scan(scan_code::end);
inline constexpr KeyCode down = scan(scan_code::down);
inline constexpr KeyCode page_down = scan(scan_code::page_down);
inline constexpr KeyCode insert = scan(scan_code::insert);
inline constexpr KeyCode del = scan(scan_code::del);
inline constexpr KeyCode ctrl_left = scan(scan_code::ctrl_left);
inline constexpr KeyCode ctrl_right = scan(scan_code::ctrl_right);
inline constexpr KeyCode ctrl_end = scan(scan_code::ctrl_end);
inline constexpr KeyCode ctrl_page_down = scan(scan_code::ctrl_page_down);
inline constexpr KeyCode ctrl_home = scan(scan_code::ctrl_home);
inline constexpr KeyCode ctrl_page_up = scan(scan_code::ctrl_page_up);
inline constexpr KeyCode f11 = scan(scan_code::f11);
inline constexpr KeyCode f12 = scan(scan_code::f12);
}  // namespace key

// The PC keyboard passes only these scan codes on as extended keys; every other extended key
// is taken and swallowed (read_key gives 0 for it).
constexpr bool scan_code_passes(int code) {
  using namespace scan_code;
  const auto within = [code](int first, int last) { return code >= first && code <= last; };
  return code == ctrl_at || code == shift_tab || within(alt_q, alt_p) || within(alt_a, alt_l) ||
         within(alt_z, alt_m) || within(f1, f10) || within(home, page_up) || code == left ||
         code == right || within(end, del) || within(shift_f1, alt_f12);
}

}  // namespace vosklar
