#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "base/serial_port.hpp"

namespace vosklar {

class Clock;

// --trace FILE: what went over the line and what the operator did, one line each, for the
// faults that only show in their timing. Each line starts with the monotonic clock in seconds
// to the microsecond, the same clock on both ends of a line on one machine, so that the traces
// of the console and of the tester can be merged with `sort`. Appended and flushed line by line
// like the measurement log, so that a fault or a signal loses nothing.
//
//   1234.567890 tx 30 '0'        a byte sent
//   1234.572104 rx 30 '0'        a byte received
//   1234.600000 key 1067 F9      a key taken
//   1234.600123 lines CTS low DSR high
//   1234.700000 fault Device timeout: /dev/ttyUSB0: the tester holds CTS low
struct LineTrace {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{nullptr, std::fclose};
  Clock* clock = nullptr;
  // The glyph the screen shows for a byte (code page 437); printable ASCII only when not set.
  std::string_view (*glyph)(std::uint8_t) = nullptr;
};

// Opens `path` for appending. Returns an empty text on success, else what went wrong.
std::string open_trace(LineTrace& trace, const std::string& path, Clock& clock);

// Each does nothing when `trace` is null or not open.
// A byte sent is stamped before it is handed over (`at_us` when the caller took the stamp
// itself), so that the far end's stamp of it always comes later.
void trace_sent(LineTrace* trace, std::uint8_t byte, std::int64_t at_us = -1);
// The stamp a line written now gets; 0 when there is no trace.
std::int64_t trace_now(const LineTrace* trace);
void trace_received(LineTrace* trace, const std::uint8_t* bytes, std::size_t count);
void trace_key(LineTrace* trace, std::int16_t key);
void trace_lines(LineTrace* trace, ModemLines lines);
void trace_fault(LineTrace* trace, std::string_view message, std::string_view detail);
// Anything else the end of the line wants on record ("reset", "console closed its port").
void trace_note(LineTrace* trace, std::string_view text);

// "30 '0'": the byte in hexadecimal and as the screen shows it.
std::string traced_byte(std::uint8_t byte, std::string_view (*glyph)(std::uint8_t));

}  // namespace vosklar
