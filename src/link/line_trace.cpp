#include "link/line_trace.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "base/clock.hpp"
#include "base/key_code.hpp"

namespace vosklar {

namespace {

struct KeyName {
  std::int16_t code;
  const char* name;
};

// The keys the program acts on, by the names on the keyboard; any other key shows its code.
constexpr std::array<KeyName, 16> key_names{{
    {key::ctrl_c, "Ctrl+C"},
    {key::backspace, "Backspace"},
    {key::enter, "Enter"},
    {key::escape, "Esc"},
    {key::f1, "F1"},
    {key::f2, "F2"},
    {key::f3, "F3"},
    {key::f4, "F4"},
    {key::f5, "F5"},
    {key::f6, "F6"},
    {key::f7, "F7"},
    {key::f8, "F8"},
    {key::f9, "F9"},
    {key::f10, "F10"},
    {key::f11, "F11"},
    {key::f12, "F12"},
}};

void put_line(LineTrace* trace, std::string_view text, std::int64_t at_us = -1) {
  if (trace == nullptr || !trace->file) return;
  const std::int64_t us = at_us >= 0 ? at_us : trace_now(trace);
  std::fprintf(trace->file.get(), "%lld.%06lld %.*s\n", static_cast<long long>(us / 1'000'000),
               static_cast<long long>(us % 1'000'000), static_cast<int>(text.size()), text.data());
  std::fflush(trace->file.get());
}

}  // namespace

std::string traced_byte(std::uint8_t byte, std::string_view (*glyph)(std::uint8_t)) {
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(byte));
  std::string text = hex;
  if (glyph != nullptr && byte != 0 && byte != ' ')
    text += " '" + std::string(glyph(byte)) + "'";
  else if (byte >= 0x20 && byte < 0x7F)
    text += " '" + std::string(1, static_cast<char>(byte)) + "'";
  return text;
}

std::string open_trace(LineTrace& trace, const std::string& path, Clock& clock) {
  trace.file.reset(std::fopen(path.c_str(), "a"));
  if (!trace.file) return path + ": " + std::strerror(errno);
  trace.clock = &clock;
  return {};
}

std::int64_t trace_now(const LineTrace* trace) {
  return trace != nullptr && trace->file && trace->clock != nullptr ? trace->clock->now_us() : 0;
}

void trace_sent(LineTrace* trace, std::uint8_t byte, std::int64_t at_us) {
  if (trace != nullptr && trace->file)
    put_line(trace, "tx " + traced_byte(byte, trace->glyph), at_us);
}

void trace_received(LineTrace* trace, const std::uint8_t* bytes, std::size_t count) {
  if (trace == nullptr || !trace->file) return;
  for (std::size_t i = 0; i < count; ++i)
    put_line(trace, "rx " + traced_byte(bytes[i], trace->glyph));
}

void trace_key(LineTrace* trace, std::int16_t key) {
  if (trace == nullptr || !trace->file || key == 0) return;
  std::string text = "key " + std::to_string(key);
  for (const KeyName& named : key_names)
    if (named.code == key) text += std::string(" ") + named.name;
  if (key > ' ' && key < 0x7F) text += std::string(" '") + static_cast<char>(key) + "'";
  put_line(trace, text);
}

void trace_lines(LineTrace* trace, ModemLines lines) {
  put_line(trace, std::string("lines CTS ") + (lines.cts ? "high" : "low") + " DSR " +
                      (lines.dsr ? "high" : "low"));
}

void trace_fault(LineTrace* trace, std::string_view message, std::string_view detail) {
  std::string text = "fault " + std::string(message);
  if (!detail.empty()) text += ": " + std::string(detail);
  put_line(trace, text);
}

void trace_note(LineTrace* trace, std::string_view text) { put_line(trace, text); }

}  // namespace vosklar
