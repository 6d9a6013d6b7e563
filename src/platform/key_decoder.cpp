#include "platform/key_decoder.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/cp437.hpp"

namespace vosklar {

namespace {

constexpr char esc = '\x1b';

// A key that has a scan code of its own for each modifier. The PC gives Alt precedence over
// Ctrl and Ctrl over Shift; the grey cursor keys ignore Shift.
struct ExtendedKey {
  int plain, shift, ctrl, alt;
};

enum Key : std::uint8_t {
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  home,
  up,
  page_up,
  left,
  centre,
  right,
  end,
  down,
  page_down,
  insert,
  del,
  back_tab,
  key_count
};

// F1 to F10 stand in four runs of consecutive codes, one a modifier.
constexpr ExtendedKey function_key(int number) {
  const int offset = number - 1;
  return {scan_code::f1 + offset, scan_code::shift_f1 + offset, scan_code::ctrl_f1 + offset,
          scan_code::alt_f1 + offset};
}

constexpr std::array<ExtendedKey, key_count> scan_codes = [] {
  namespace sc = scan_code;
  std::array<ExtendedKey, key_count> codes{};
  for (int number = 1; number <= 10; ++number)
    codes[static_cast<std::size_t>(Key::f1 + number - 1)] = function_key(number);
  codes[Key::f11] = {sc::f11, sc::shift_f11, sc::ctrl_f11, sc::alt_f11};
  codes[Key::f12] = {sc::f12, sc::shift_f12, sc::ctrl_f12, sc::alt_f12};
  codes[Key::home] = {sc::home, sc::home, sc::ctrl_home, sc::alt_home};
  codes[Key::up] = {sc::up, sc::up, sc::ctrl_up, sc::alt_up};
  codes[Key::page_up] = {sc::page_up, sc::page_up, sc::ctrl_page_up, sc::alt_page_up};
  codes[Key::left] = {sc::left, sc::left, sc::ctrl_left, sc::alt_left};
  codes[Key::centre] = {sc::centre, sc::centre, sc::ctrl_centre, sc::centre};
  codes[Key::right] = {sc::right, sc::right, sc::ctrl_right, sc::alt_right};
  codes[Key::end] = {sc::end, sc::end, sc::ctrl_end, sc::alt_end};
  codes[Key::down] = {sc::down, sc::down, sc::ctrl_down, sc::alt_down};
  codes[Key::page_down] = {sc::page_down, sc::page_down, sc::ctrl_page_down, sc::alt_page_down};
  codes[Key::insert] = {sc::insert, sc::insert, sc::ctrl_insert, sc::alt_insert};
  codes[Key::del] = {sc::del, sc::del, sc::ctrl_del, sc::alt_del};
  codes[Key::back_tab] = {sc::shift_tab, sc::shift_tab, sc::ctrl_tab, sc::alt_tab};
  return codes;
}();

struct FinalKey {
  char final;
  Key key;
};
// ESC [ X and ESC O X alike: xterm's cursor keys (ESC O in application mode) and F1-F4 (ESC O
// alone, ESC [ when modified).
constexpr std::array<FinalKey, 11> cursor_finals = {{
    {'A', up},
    {'B', down},
    {'C', right},
    {'D', left},
    {'H', home},
    {'F', end},
    {'E', centre},
    {'P', f1},
    {'Q', f2},
    {'R', f3},
    {'S', f4},
}};
// ESC [ X only: the Linux console's keypad 5 as G, and Shift+Tab.
constexpr std::array<FinalKey, 2> csi_finals = {{
    {'G', centre},
    {'Z', back_tab},
}};
// ESC [ [ X, the Linux console's F1-F5.
constexpr std::array<FinalKey, 5> linux_finals = {{
    {'A', f1},
    {'B', f2},
    {'C', f3},
    {'D', f4},
    {'E', f5},
}};

struct TildeKey {
  int number;
  Key key;
};
// ESC [ n ~ (VT220 editing keys and function keys; 1/4 and 7/8 are Home/End on the Linux
// console and rxvt, 11-15 the F1-F5 of rxvt and older xterms).
constexpr std::array<TildeKey, 20> tilde_keys = {{
    {1, home}, {2, insert}, {3, del}, {4, end},  {5, page_up}, {6, page_down}, {7, home},
    {8, end},  {11, f1},    {12, f2}, {13, f3},  {14, f4},     {15, f5},       {17, f6},
    {18, f7},  {19, f8},    {20, f9}, {21, f10}, {23, f11},    {24, f12},
}};

// Alt with a character key gives the scan code of the key: the letter rows and the digit row
// of the PC keyboard, in order.
struct KeyRow {
  std::string_view keys;
  int first_scan_code;
};
constexpr std::array<KeyRow, 4> alt_rows = {{
    {"qwertyuiop", scan_code::alt_q},
    {"asdfghjkl", scan_code::alt_a},
    {"zxcvbnm", scan_code::alt_z},
    {"1234567890-=", scan_code::alt_1},
}};

// The PC's own code for Ctrl+@ (also Ctrl+Space and Ctrl+2).
constexpr KeyCode ctrl_at = key::scan(scan_code::ctrl_at);
// A sequence that grows this long without an end is noise, not a key.
constexpr std::size_t longest_sequence = 32;

struct Decoded {
  bool complete = false;
  std::size_t length = 0;  // bytes taken
  KeyCode code = 0;        // 0: swallowed
};

constexpr Decoded incomplete{};
constexpr Decoded swallowed(std::size_t length) { return {true, length, 0}; }

KeyCode extended_code(Key key, int modifier) {
  // xterm's modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta.
  const int bits = modifier > 0 ? modifier - 1 : 0;
  const ExtendedKey& codes = scan_codes[key];
  int scan = codes.plain;
  if ((bits & (2 | 8)) != 0)
    scan = codes.alt;
  else if ((bits & 4) != 0)
    scan = codes.ctrl;
  else if ((bits & 1) != 0)
    scan = codes.shift;
  return key::scan(scan);
}

template <std::size_t N>
const FinalKey* find_final(const std::array<FinalKey, N>& table, char final) {
  const auto it = std::find_if(table.begin(), table.end(),
                               [final](const FinalKey& entry) { return entry.final == final; });
  return it == table.end() ? nullptr : &*it;
}

KeyCode alt_character(unsigned char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (const KeyRow& row : alt_rows) {
    const std::size_t at = row.keys.find(static_cast<char>(c));
    if (at != std::string_view::npos) return key::scan(row.first_scan_code + static_cast<int>(at));
  }
  return 0;
}

// The numeric parameters of a sequence, "n;m"; false if it has anything else (private
// markers, sub-parameters) or more than two.
bool read_parameters(std::string_view text, int& first, int& second) {
  first = -1;
  second = -1;
  int* target = &first;
  for (const char c : text) {
    if (c == ';') {
      if (target == &second) return false;
      target = &second;
    } else if (c >= '0' && c <= '9') {
      *target = std::min((*target < 0 ? 0 : *target) * 10 + (c - '0'), 10000);
    } else {
      return false;
    }
  }
  return true;
}

// ESC [ ... or ESC O ..., from `start` (the '[' or 'O').
Decoded decode_sequence(std::string_view bytes, std::size_t start) {
  const bool ss3 = bytes[start] == 'O';
  std::size_t at = start + 1;
  if (at >= bytes.size()) return incomplete;

  if (!ss3 && bytes[at] == '[') {
    if (at + 1 >= bytes.size()) return incomplete;
    const FinalKey* entry = find_final(linux_finals, bytes[at + 1]);
    return {true, at + 2, entry ? extended_code(entry->key, 1) : KeyCode{0}};
  }

  // The limit counts from the sequence's first byte whatever else came in with it, so that
  // the same bytes give the same keys however the terminal's writes tore them.
  const std::size_t end = std::min(bytes.size(), longest_sequence);
  const std::size_t parameters_start = at;
  while (at < end && bytes[at] >= 0x30 && bytes[at] <= 0x3F) ++at;
  const std::size_t parameters_end = at;
  while (at < end && bytes[at] >= 0x20 && bytes[at] <= 0x2F) ++at;
  if (at == longest_sequence) return swallowed(at);
  if (at >= bytes.size()) return incomplete;
  const char final = bytes[at];
  // A byte that cannot end a sequence cuts it off; the sequence so far is noise and the byte
  // is read again on its own.
  if (final < 0x40 || final > 0x7E) return swallowed(at);
  const std::size_t length = at + 1;
  if (parameters_end != at) return swallowed(length);

  int first = 0;
  int second = 0;
  if (!read_parameters(bytes.substr(parameters_start, parameters_end - parameters_start), first,
                       second))
    return swallowed(length);

  if (!ss3 && final == '~') {
    const auto it = std::find_if(tilde_keys.begin(), tilde_keys.end(),
                                 [first](const TildeKey& entry) { return entry.number == first; });
    if (it == tilde_keys.end()) return swallowed(length);
    return {true, length, extended_code(it->key, second)};
  }

  const FinalKey* entry = find_final(cursor_finals, final);
  if (entry == nullptr && !ss3) entry = find_final(csi_finals, final);
  if (entry == nullptr) return swallowed(length);
  // ESC [ 1 ; m X carries the modifier second; older xterms sent ESC O m X with it first.
  int modifier = second;
  if (second < 0) modifier = ss3 ? first : (first <= 1 ? 1 : -2);
  if (modifier == -2) return swallowed(length);
  return {true, length, extended_code(entry->key, modifier)};
}

// The length of a UTF-8 character from its first byte; 0 for a byte that cannot start one.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Decoded decode_utf8(std::string_view bytes, std::size_t start) {
  const auto lead = static_cast<unsigned char>(bytes[start]);
  const std::size_t length = utf8_length(lead);
  if (length == 0) return swallowed(start + 1);
  char32_t code_point = lead & (0xFFu >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (start + i >= bytes.size()) return incomplete;
    const auto c = static_cast<unsigned char>(bytes[start + i]);
    if ((c & 0xC0) != 0x80) return swallowed(start + i);
    code_point = (code_point << 6) | (c & 0x3Fu);
  }
  static constexpr std::array<char32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < smallest[length] || (code_point >= 0xD800 && code_point <= 0xDFFF))
    return swallowed(start + length);
  const int code = unicode_to_cp437(code_point);
  return {true, start + length, static_cast<KeyCode>(code < 0 ? 0 : code)};
}

Decoded decode(std::string_view bytes) {
  const auto first = static_cast<unsigned char>(bytes[0]);
  if (first == 0) return {true, 1, ctrl_at};
  // The Backspace key sends DEL; the PC calls it 8.
  if (first == 0x7F) return {true, 1, key::backspace};
  if (first >= 0x80) return decode_utf8(bytes, 0);
  if (first != esc) return {true, 1, static_cast<KeyCode>(first)};

  if (bytes.size() < 2) return incomplete;
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second == '[' || second == 'O') return decode_sequence(bytes, 1);
  // Terminals send Alt with a cursor or function key as a modifier parameter (CSI 15;3~), so
  // an Esc that another Esc follows is the Esc key, and the next is the start of a key of its
  // own: Esc and F5 pressed quickly are a reset and a frame, not one Alt+F5.
  if (second == esc) return {true, 1, key::escape};
  if (second >= 0x80) {
    const Decoded inner = decode_utf8(bytes, 1);
    return inner.complete ? swallowed(inner.length) : incomplete;
  }
  return {true, 2, alt_character(second)};
}

// What a started sequence means when no more bytes came in time: a lone ESC is the Esc key,
// ESC with '[' or 'O' is Alt with that key, and anything torn is dropped whole.
Decoded decode_after_wait(std::string_view bytes) {
  if (bytes.size() == 1 && bytes[0] == esc) return {true, 1, key::escape};
  if (bytes.size() == 2 && bytes[0] == esc)
    return {true, 2, alt_character(static_cast<unsigned char>(bytes[1]))};
  return swallowed(bytes.size());
}

KeyCode passed(KeyCode code) {
  // The PC keyboard never delivers character 253, nor extended keys outside its list.
  if (code == 253) return 0;
  if (code >= key::extended && !scan_code_passes(code - key::extended)) return 0;
  return code;
}

}  // namespace

void KeyDecoder::feed(const std::uint8_t* bytes, std::size_t n, std::int64_t now_ms) {
  if (n == 0) return;
  pending_.append(reinterpret_cast<const char*>(bytes), n);
  last_byte_ms_ = now_ms;
}

bool KeyDecoder::decide_front(std::int64_t now_ms, KeyCode& code) {
  Decoded decoded = decode(pending_);
  if (!decoded.complete) {
    if (now_ms - last_byte_ms_ < esc_wait_) return false;
    decoded = decode_after_wait(pending_);
  }
  pending_.erase(0, decoded.length);
  code = passed(decoded.code);
  return true;
}

KeyCode KeyDecoder::next(std::int64_t now_ms) {
  KeyCode code = 0;
  while (!pending_.empty() && decide_front(now_ms, code))
    if (!std::exchange(claimed_, false)) return code;  // a claimed key went with its wait
  return 0;
}

KeyCode KeyDecoder::take_interrupt(std::int64_t now_ms) {
  KeyCode code = 0;
  if (claimed_) {
    if (!decide_front(now_ms, code)) return 0;  // still the key that ended the last wait
    claimed_ = false;
  }
  if (pending_.empty()) return 0;
  const auto first = static_cast<unsigned char>(pending_[0]);
  if (!decode(pending_).complete) {
    claimed_ = true;
    return static_cast<KeyCode>(first);
  }
  decide_front(now_ms, code);
  // A key the PC swallows still ends the wait: the operator pressed something.
  return code != 0 ? code : static_cast<KeyCode>(first);
}

int KeyDecoder::esc_wait_ms(std::int64_t now_ms) const {
  if (pending_.empty()) return -1;
  if (decode(pending_).complete) return 0;
  const std::int64_t left = esc_wait_ - (now_ms - last_byte_ms_);
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace vosklar
