#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/measurement.hpp"
#include "base/wire.hpp"

namespace vosklar {

class Console;
struct Session;

// What the tester sends: two hexadecimal status characters, then eight 4-character fields.
using ReplyFrame = std::string;

// The tester's hexadecimal reading: an optional sign, then digits up to the first character
// that is not one; up to FFFF read as a signed 16-bit value. No digit reads 0, except that a
// "%" or "&" there is the fault "Type mismatch".
std::int16_t read_hex(std::string_view text);

// Collects up to 34 characters onto row 20 as they arrive; a key ends a short reply, and so does
// the clock reaching deadline_ms (-1: none).
ReplyFrame receive_reply(Session& session, std::int64_t deadline_ms = -1);
// The measurement a reply carries; none when its status is not 1. A "%" or "&" where a digit
// should be is the fault "Type mismatch", raised before anything is shown.
std::optional<Measurement> decode_reply(std::string_view text);
// Fills the measurement block (rows 26 to 37). A field that came short leaves the older cells
// after it as they were.
void show_measurement(Console& console, const Measurement& measurement);

}  // namespace vosklar
