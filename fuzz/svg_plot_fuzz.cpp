// Any bytes as a valve's name (the first line) and a log (the rest), drawn as --plot draws it:
// no crash for any text; the picture is valid UTF-8 with no byte XML forbids, no NaN or
// infinity among its numbers, and whole: the XML declaration first and the closing tag last.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "log/log_format.hpp"
#include "plot/plot_files.hpp"
#include "plot/svg_plot.hpp"
#include "profile/tester_profile.hpp"
#include "property.hpp"

namespace {

using namespace vosklar;
using vosklar::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t end = text.find('\n');
  const std::string valve(text.substr(0, end));
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  const LogReading reading = read_log_text(text, "fuzz.csv", default_tester_profile());
  if (!reading.error.empty()) return 0;
  Plot plot = plot_of(sweep_points_of(reading.table), valve);
  const std::string svg = render_svg(plot);
  require(as_utf8(svg) == svg, "the picture is UTF-8");
  for (char c : svg)
    require(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t',
            "no control byte XML forbids");
  require(svg.find("\xEF\xBF\xBE") == std::string::npos &&
              svg.find("\xEF\xBF\xBF") == std::string::npos,
          "no noncharacter XML forbids");
  // The numbers alone, without the texts the input chose (the name, the date from the log).
  plot.valve = "v";
  plot.date.clear();
  const std::string numbers = render_svg(plot);
  require(numbers.find("nan") == std::string::npos && numbers.find("inf") == std::string::npos,
          "every coordinate a number");
  require(svg.starts_with("<?xml") && svg.ends_with("</svg>\n"), "the picture is whole");
  return 0;
}
