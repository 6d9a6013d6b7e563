// Any text as the tester's reply: reading it as hexadecimal and decoding it never faults other
// than with "Type mismatch"; a field of up to four hex digits reads as the signed 16-bit word it
// spells; only status 1 fills the measurement block, with finite values, and any other status
// leaves the screen alone.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "base/fault.hpp"
#include "console/console.hpp"
#include "link/reply.hpp"
#include "property.hpp"

namespace {

using namespace vosklar;
using vosklar::fuzz::require;

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// An optional sign and one to four hex digits, then the end or a character that is no digit:
// the word those digits spell, negated after a minus, as the tester's registers hold it.
std::optional<std::int16_t> word_spelt(std::string_view text) {
  std::size_t at = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
  const std::size_t start = at;
  while (at < text.size() && is_hex_digit(text[at])) ++at;
  const std::size_t digits = at - start;
  if (digits == 0 || digits > 4) return std::nullopt;
  const long word = std::strtol(std::string(text.substr(start, digits)).c_str(), nullptr, 16);
  long value = word > 0x7FFF ? word - 0x10000 : word;
  if (text[0] == '-') value = -value;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
}

void require_only_type_mismatch(const Fault& fault) {
  require(fault.message == fault_text::type_mismatch, "the only fault of a reply is Type mismatch");
}

std::optional<std::int16_t> read_or_fault(std::string_view text) {
  try {
    return read_hex(text);
  } catch (const Fault& fault) {
    require_only_type_mismatch(fault);
    return std::nullopt;
  }
}

void check_read_hex(std::string_view text) {
  const std::optional<std::int16_t> reading = read_or_fault(text);
  if (const std::optional<std::int16_t> word = word_spelt(text))
    require(reading == word, "up to four hex digits read as the word they spell");
}

void check_decode(std::string_view text) {
  const std::optional<std::int16_t> status = read_or_fault(text.substr(0, 2));
  Console console = make_console(50);
  clear(console);
  const Console before = console;
  std::optional<Measurement> measurement;
  try {
    measurement = decode_reply(text);
    if (measurement) show_measurement(console, *measurement);
  } catch (const Fault& fault) {
    require_only_type_mismatch(fault);
    return;
  }
  require(status.has_value(), "a status that faults when read faults in the decoding too");
  require(measurement.has_value() == (*status == 1), "only status 1 is a measurement");
  require(console.row() >= 1 && console.row() <= console.rows() && console.column() >= 1 &&
              console.column() <= Console::columns,
          "the cursor stays on the screen");
  if (!measurement) {
    require(console.cells() == before.cells(),
            "a reply that is no measurement leaves the screen alone");
    return;
  }
  for (int j = 0; j < field_count; ++j) {
    const std::size_t start = 2 + 4 * static_cast<std::size_t>(j);
    const std::string_view field = start < text.size() ? text.substr(start, 4) : std::string_view{};
    require(measurement->texts[j] == field, "each field is the four characters received");
    require(std::isfinite(measurement->scaled[j]), "a scaled value is finite");
    require(read_or_fault(field) == measurement->values[j], "a field's value is its reading");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_read_hex(text);
  check_decode(text);
  return 0;
}
