#include "link/reply.hpp"

#include <string>

#include "base/fault.hpp"
#include "base/text.hpp"
#include "console/console.hpp"
#include "console/picture.hpp"
#include "console/screen_layout.hpp"
#include "link/serial_channel.hpp"
#include "link/session.hpp"

namespace vosklar {

std::int16_t read_hex(std::string_view text) {
  std::size_t at = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) at = 1;
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && hex_digit(text[at]) >= 0 && value <= 0xFFFF; ++at, ++digits)
    value = value * 16 + static_cast<std::uint32_t>(hex_digit(text[at]));
  if (digits == 0) {
    if (at < text.size() && (text[at] == '%' || text[at] == '&'))
      raise_fault(fault_text::type_mismatch);
    return 0;
  }
  int reading = value > 0x7FFF && value <= 0xFFFF ? static_cast<int>(value) - 0x10000
                                                  : static_cast<int>(value);
  if (negative) reading = -reading;
  return static_cast<std::int16_t>(reading);
}

ReplyFrame receive_reply(Session& session, std::int64_t deadline_ms) {
  ReplyFrame text;
  for (std::size_t i = 1; i <= reply_length; ++i) {
    const std::string rest = "the rest of the reply after " + std::to_string(i - 1) + " of " +
                             std::to_string(reply_length) + " characters";
    if (!wait_for_byte_or_key(session, rest, deadline_ms)) break;
    const std::uint8_t byte = read_byte(session.channel);
    move_to(session.console, screen::row::reply, screen::line_first_column + static_cast<int>(i));
    write_byte(session.console, byte);
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

std::optional<Measurement> decode_reply(std::string_view text) {
  if (read_hex(text.substr(0, status_digits)) != 1) return std::nullopt;
  Measurement m;
  for (int j = 0; j < field_count; ++j) {
    const std::size_t start = reply_field_start(static_cast<std::size_t>(j));
    m.texts[j] =
        start < text.size() ? std::string(text.substr(start, field_digits)) : std::string();
    m.values[j] = read_hex(m.texts[j]);
    m.scaled[j] = static_cast<float>(m.values[j]) * units_per_step[static_cast<std::size_t>(j)];
  }
  return m;
}

void show_measurement(Console& console, const Measurement& m) {
  for (std::size_t half = 0; half < screen::measurement_rows.size(); ++half) {
    const screen::MeasurementRows& rows = screen::measurement_rows[half];
    auto show_row = [&](int row, auto field_text) {
      for (std::size_t k = 0; k < screen::field_columns.size(); ++k) {
        move_to(console, row, screen::field_columns[k]);
        write_line(console, field_text(static_cast<int>(half * 4 + k)));
      }
    };
    show_row(rows.scaled, [&](int j) { return format_picture(picture::volts, m.scaled[j]); });
    show_row(rows.decimal, [&](int j) { return format_picture(picture::code, m.values[j]); });
    show_row(rows.text, [&](int j) { return m.texts[j]; });
  }
}

}  // namespace vosklar
