#include "profile/tester_profile.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "base/words.hpp"

namespace vosklar {

namespace {

constexpr std::array<std::string_view, reading_count> names{
    "anode1_v",  "anode2_v",     "screen1_v",    "screen2_v",
    "screen_ma", "cathode1x_ma", "cathode5x_ma", "negative_v"};

constexpr int largest_raw = std::numeric_limits<std::int16_t>::max();

std::size_t at(Reading reading) { return static_cast<std::size_t>(reading); }

std::optional<double> number_of(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

// "0.048828125" or "50/1024".
std::optional<double> scale_of(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return number_of(text);
  const std::optional<double> over = number_of(text.substr(0, slash));
  const std::optional<double> under = number_of(text.substr(slash + 1));
  if (!over || !under || *under == 0) return std::nullopt;
  return *over / *under;
}

std::string not_a_scale(const std::string& name, std::string_view text) {
  return name + ": \"" + std::string(text) +
         "\" is not a scale (a number above 0 or a fraction such as 50/1024)";
}

std::string number_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// The most steps a field's 16 bits are from its zero, either side: one more below 0 than above.
double most_steps(const FieldScale& field) {
  return largest_raw + 1.0 + std::fabs(field.offset_steps);
}

double largest_of(const FieldScale& field) { return most_steps(field) * field.per_step; }

// A profile's lines: where each field was described and the scale it was given there.
struct Described {
  std::array<std::size_t, reading_count> line{};
  std::array<std::string, reading_count> scale_text{};
  std::array<std::string, reading_count> offset_text{};  // empty: no offset given
};

// What is wrong with the values of the fields described, "LINE: why", empty when every reading
// the profile can make is one a log holds; the fields are looked at in the order of their lines.
// Every rule on what a profile's numbers may be stands here.
std::string value_refusal(const TesterProfile& profile, const Described& described) {
  std::array<std::size_t, reading_count> order{};
  for (std::size_t j = 0; j < reading_count; ++j) order[j] = j;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return described.line[a] < described.line[b]; });
  const auto fields_at = [&](std::initializer_list<Reading> readings) {
    std::size_t last = 0;
    for (Reading reading : readings) {
      if (described.line[at(reading)] == 0) return std::size_t{0};
      last = std::max(last, described.line[at(reading)]);
    }
    return last;
  };
  // The anode current is the cathode's less the screen's: its most is their two mosts.
  const auto anode_most = [&](Reading cathode) {
    return largest_of(profile.fields[at(cathode)]) +
           largest_of(profile.fields[at(Reading::screen_ma)]);
  };
  for (std::size_t j : order) {
    if (described.line[j] == 0) continue;
    const std::string name(names[j]);
    const FieldScale& field = profile.fields[j];
    const std::string where = std::to_string(described.line[j]) + ": ";
    if (!(field.per_step > 0)) return where + not_a_scale(name, described.scale_text[j]);
    // A zero beyond what the 16 bits hold is no converter's: a typing error.
    if (!(std::fabs(field.offset_steps) <= largest_raw))
      return where + name + ": offset=" + described.offset_text[j] +
             " is not a number of steps from -" + std::to_string(largest_raw) + " to " +
             std::to_string(largest_raw);
    const std::string unit = name.ends_with("_ma") ? " mA" : " V";
    if (!(largest_of(field) <= largest_value))
      return where + name + ": \"" + described.scale_text[j] + "\" a step makes its " +
             number_text(most_steps(field)) + " steps" +
             (std::isfinite(largest_of(field)) ? " " + number_text(largest_of(field)) + unit + ","
                                               : std::string()) +
             " beyond the " + number_text(largest_value) + unit + " a reading may be";
    for (Reading cathode : {Reading::cathode1x_ma, Reading::cathode5x_ma}) {
      const std::size_t both = fields_at({cathode, Reading::screen_ma});
      if (both == described.line[j] && !(anode_most(cathode) <= largest_value))
        return where + "the anode current (" + std::string(names[at(cathode)]) +
               " less screen_ma) reaches " + number_text(anode_most(cathode)) + " mA, beyond the " +
               number_text(largest_value) + " mA a reading may be";
    }
  }
  return {};
}

std::string field_list() {
  std::string list;
  for (std::string_view name : names) list += (list.empty() ? "" : ", ") + std::string(name);
  return list;
}

// One line's words into the profile; empty text when they are good.
std::string read_line(const std::vector<std::string_view>& words, TesterProfile& profile,
                      Described& described, std::size_t line_number) {
  std::array<std::size_t, reading_count>& described_on = described.line;
  const auto named = std::find(names.begin(), names.end(), words[0]);
  if (named == names.end())
    return "\"" + std::string(words[0]) + "\" is not a reply field (" + field_list() + ")";
  const auto field = static_cast<std::size_t>(named - names.begin());
  const std::string name(words[0]);
  if (described_on[field] != 0)
    return name + " is described twice (first on line " + std::to_string(described_on[field]) + ")";
  if (words.size() < 2) return name + " needs its scale: volts or milliamperes a step";
  const std::optional<double> scale = scale_of(words[1]);
  if (!scale) return not_a_scale(name, words[1]);
  FieldScale read{*scale, std::nullopt};
  bool offset_given = false;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const bool is_offset = word.starts_with("offset=");
    if ((!is_offset && !word.starts_with("full=")) || (is_offset && offset_given) ||
        (!is_offset && read.full_steps))
      return name + ": \"" + std::string(word) + "\" is not offset=STEPS or full=STEPS (each once)";
    if (is_offset) {
      const std::string_view number = word.substr(7);
      const std::optional<double> offset = number_of(number);
      if (!offset)
        return name + ": offset=" + std::string(number) +
               " is not a number of steps (what the field reads at 0 V or 0 mA)";
      read.offset_steps = *offset;
      described.offset_text[field] = std::string(number);
      offset_given = true;
      continue;
    }
    int steps = 0;
    const std::string_view digits = word.substr(5);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), steps);
    if (error != std::errc{} || end != digits.data() + digits.size() || steps < 1 ||
        steps > largest_raw)
      return name + ": full=" + std::string(digits) + " is not a number of steps from 1 to " +
             std::to_string(largest_raw);
    read.full_steps = steps;
  }
  profile.fields[field] = read;
  described_on[field] = line_number;
  described.scale_text[field] = std::string(words[1]);
  return {};
}

}  // namespace

std::string_view reading_name(Reading reading) { return names[at(reading)]; }

double field_value(const TesterProfile& profile, Reading reading, double raw) {
  const FieldScale& field = profile.fields[at(reading)];
  return (raw - field.offset_steps) * field.per_step;
}

std::int16_t field_raw(const TesterProfile& profile, Reading reading, double value) {
  const FieldScale& field = profile.fields[at(reading)];
  const double full = field.full_steps.value_or(largest_raw);
  // The 16 bits of a reply field hold one step more below 0 than above.
  const double low = field.full_steps ? -full : -full - 1;
  return static_cast<std::int16_t>(
      std::clamp(std::round(value / field.per_step + field.offset_steps), low, full));
}

double field_most(const TesterProfile& profile, Reading reading) {
  return largest_of(profile.fields[at(reading)]);
}

bool beyond_range(const TesterProfile& profile, Reading reading, double raw) {
  const std::optional<int>& full = profile.fields[at(reading)].full_steps;
  return full && std::fabs(raw) >= *full;
}

MeasuredCurrents measured_currents(const TesterProfile& profile,
                                   const std::array<double, reading_count>& raw) {
  MeasuredCurrents currents;
  const double fine = raw[at(Reading::cathode5x_ma)];
  currents.fine = !std::isnan(fine) && !beyond_range(profile, Reading::cathode5x_ma, fine);
  currents.cathode_ma =
      currents.fine ? field_value(profile, Reading::cathode5x_ma, fine)
                    : field_value(profile, Reading::cathode1x_ma, raw[at(Reading::cathode1x_ma)]);
  // A log without the screen's field is a triode's: no screen current.
  const double screen = raw[at(Reading::screen_ma)];
  currents.screen_ma = std::isnan(screen) ? 0.0 : field_value(profile, Reading::screen_ma, screen);
  currents.anode_ma = currents.cathode_ma - currents.screen_ma;
  return currents;
}

ProfileReading read_tester_profile(std::string_view text, std::string_view file_name) {
  ProfileReading reading;
  reading.profile.origin = std::string(file_name);
  Described described;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    line = line.substr(0, line.find('#'));
    const std::vector<std::string_view> words = words_of(line);
    if (words.empty()) continue;
    if (std::string error = read_line(words, reading.profile, described, line_number);
        !error.empty()) {
      reading.error = std::string(file_name) + ":" + std::to_string(line_number) + ": " + error;
      return reading;
    }
  }
  if (std::string error = value_refusal(reading.profile, described); !error.empty()) {
    reading.error = std::string(file_name) + ":" + error;
    return reading;
  }
  for (std::size_t field = 0; field < reading_count; ++field) {
    if (described.line[field] == 0) {
      reading.error = std::string(file_name) + ": " + std::string(names[field]) +
                      " is not described (every field needs a line)";
      return reading;
    }
  }
  return reading;
}

std::string format_tester_profile(const TesterProfile& profile, std::string_view comment) {
  std::string text;
  while (!comment.empty()) {
    const std::size_t end = comment.find('\n');
    const std::string_view line = comment.substr(0, end);
    text += line.empty() ? "#\n" : "# " + std::string(line) + "\n";
    comment = end == std::string_view::npos ? std::string_view{} : comment.substr(end + 1);
  }
  if (!text.empty()) text += "\n";
  for (std::size_t j = 0; j < reading_count; ++j) {
    const FieldScale& field = profile.fields[j];
    char line[160];
    // 17 digits: the number read back is the one written.
    int n = std::snprintf(line, sizeof line, "%-13s %.17g", std::string(names[j]).c_str(),
                          field.per_step);
    if (field.offset_steps != 0)
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " offset=%.17g",
                         field.offset_steps);
    if (field.full_steps)
      std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " full=%d",
                    *field.full_steps);
    text += std::string(line) + "\n";
  }
  return text;
}

const TesterProfile& default_tester_profile() {
  static const TesterProfile profile = [] {
    ProfileReading reading = read_tester_profile(default_tester_profile_text(), "tester.txt");
    // The shipped text is read by a test: a fault here is a build that skipped its tests.
    if (!reading.error.empty()) std::abort();
    reading.profile.origin = "the built-in profile";
    return reading.profile;
  }();
  return profile;
}

}  // namespace vosklar
