#include "entry/setpoint_rows.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "console/console.hpp"
#include "support/fakes.hpp"

namespace vosklar {
namespace {

TEST(ShowSetpoints, FirstScreenRows) {
  Console console = testing::cleared_console();
  show_setpoints(console, built_in_setpoints());
  // Each supply's field under its label, anode to filament: the volts, then the code in
  // decimal and in hex.
  const std::size_t columns[] = {10, 27, 42, 61};
  struct Row {
    int row;
    std::array<std::string, 4> fields;
  };
  const Row rows[] = {
      {6, {"200.0", "154.0", " -4.5", " 6.3"}},
      {8, {" 511", " 394", " 131", " 358"}},
      {9, {"01FF", "018A", "0083", "0166"}},
  };
  for (const Row& r : rows) {
    const std::string text = row_text(console, r.row);
    for (std::size_t s = 0; s < r.fields.size(); ++s)
      EXPECT_EQ(text.substr(columns[s], r.fields[s].size()), r.fields[s]) << "row " << r.row;
  }
  EXPECT_EQ(console.row(), 10);  // each field ends with a line break
}

}  // namespace
}  // namespace vosklar
