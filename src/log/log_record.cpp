#include "log/log_record.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/measurement.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

LogRecord record_of(const SentFrame& frame, const Measurement& measurement, std::string time,
                    const TesterProfile& profile) {
  LogRecord record;
  record.point = frame.point;
  record.time = std::move(time);
  record.command = frame.command;
  for (std::size_t s = 0; s < 4; ++s) {
    record.setpoint_v[s] = frame.volts[s];
    record.codes[s] = static_cast<long>(frame.codes[s]);
  }
  for (std::size_t j = 0; j < reading_count; ++j) {
    record.raw[j] = measurement.values[j];
    record.scaled[j] = measurement.scaled[j];
  }
  apply_profile(record, profile);
  return record;
}

void apply_profile(LogRecord& record, const TesterProfile& profile) {
  std::array<double, reading_count> raw{};
  for (std::size_t j = 0; j < reading_count; ++j) {
    raw[j] = static_cast<double>(record.raw[j]);
    record.units[j] = field_value(profile, static_cast<Reading>(j), raw[j]);
  }
  record.currents = measured_currents(profile, raw);
}

std::string local_time_iso8601() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[40];
  char zone[8];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);  // +hhmm; ISO 8601 writes +hh:mm
  std::string text = stamp;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
  text += fraction;
  std::string offset = zone;
  if (offset.size() == 5) offset.insert(3, ":");
  return text + offset;
}

}  // namespace vosklar
