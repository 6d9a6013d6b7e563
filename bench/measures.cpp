#include "measures.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vosklar::bench {

namespace {

long kb_field(const std::string& path, std::string_view name) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
        line[name.size()] == ':')
      return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

}  // namespace

double ms_between(TimePoint from, TimePoint to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::size_t glyphs_in(std::string_view output) {
  constexpr char esc = 0x1b;
  constexpr char bel = 0x07;
  std::size_t glyphs = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto byte = static_cast<unsigned char>(output[i]);
    if (byte != esc) {
      // Control characters move the cursor; continuation bytes belong to the glyph before.
      if (byte >= 0x20 && byte != 0x7f && (byte & 0xC0) != 0x80) ++glyphs;
      continue;
    }
    if (++i >= output.size()) break;
    const char kind = output[i];
    if (kind == '[') {
      // Parameters and intermediates up to the final byte.
      while (++i < output.size() && (output[i] < 0x40 || output[i] > 0x7e)) {
      }
    } else if (kind == ']' || kind == 'P') {
      // A string, ended by BEL or ESC backslash.
      while (++i < output.size() && output[i] != bel &&
             !(output[i] == esc && i + 1 < output.size() && output[i + 1] == '\\')) {
      }
      if (i < output.size() && output[i] == esc) ++i;
    } else if (kind == '(' || kind == ')' || kind == '#' || kind == ' ') {
      ++i;  // a character set or a line attribute: one more byte
    }
  }
  return glyphs;
}

std::int64_t cpu_time_ns(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream schedstat(dir + "/schedstat");
  std::int64_t on_cpu_ns = 0;
  if (schedstat >> on_cpu_ns) return on_cpu_ns;
  // Fields 14 and 15 of stat, after the command name in parentheses.
  std::ifstream stat_file(dir + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  std::int64_t utime = 0;
  std::int64_t stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return (utime + stime) * 1'000'000'000 / ::sysconf(_SC_CLK_TCK);
}

long status_kb(pid_t pid, std::string_view name) {
  return kb_field("/proc/" + std::to_string(pid) + "/status", name);
}

}  // namespace vosklar::bench
