// Any bytes as a vosklar log: no crash and no undefined conversion for any text; a log that is
// read holds only what the tester can have sent: setpoints within their supplies' bounds, codes
// of four hexadecimal digits, readings of a 16-bit field, finite values, records in file order.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "log/log_format.hpp"
#include "profile/tester_profile.hpp"
#include "property.hpp"
#include "setpoints/setpoints.hpp"

namespace {

using namespace vosklar;
using vosklar::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LogReading reading = read_log_text(text, "fuzz.csv", default_tester_profile());
  if (!reading.error.empty()) {
    require(reading.error.starts_with("fuzz.csv"), "an error names the file");
    return 0;
  }
  std::size_t line = 0;
  for (const LogRecord& record : reading.table.records) {
    require(record.line > line, "records in the order of their lines");
    line = record.line;
    require(record.point >= 0 && record.point < 1'000'000, "a point number a sweep can give");
    for (Supply supply : all_supplies) {
      const auto s = static_cast<std::size_t>(supply);
      const SupplySetpoint& bounds = supply_info(supply).start;
      require(record.setpoint_v[s] >= bounds.lower && record.setpoint_v[s] <= bounds.upper,
              "a setpoint within its supply's bounds");
      require(record.codes[s] >= 0 && record.codes[s] <= 0xFFFF, "a code of four hex digits");
    }
    for (std::size_t j = 0; j < reading_count; ++j) {
      require(record.raw[j] >= -32768 && record.raw[j] <= 32767, "a reading of a 16-bit field");
      require(std::isnan(record.scaled[j]) || std::fabs(record.scaled[j]) <= 12800.0f,
              "a scaled reading the screen can show");
    }
  }
  const LogTable points = sweep_points_of(reading.table);
  require(points.records.size() <= reading.table.records.size(), "the points are records");
  return 0;
}
