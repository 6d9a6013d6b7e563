#include "entry/setpoint_rows.hpp"

#include <gtest/gtest.h>

#include "console/console.hpp"
#include "support/fakes.hpp"

namespace vosklar {
namespace {

TEST(ShowSetpoints, FirstScreenRows) {
  Console console = testing::cleared_console();
  show_setpoints(console, built_in_setpoints());
  const std::string row6 = row_text(console, 6), row8 = row_text(console, 8),
                    row9 = row_text(console, 9);
  EXPECT_EQ(row6.substr(10, 5), "200.0");
  EXPECT_EQ(row6.substr(27, 5), "154.0");
  EXPECT_EQ(row6.substr(42, 5), " -4.5");
  EXPECT_EQ(row6.substr(61, 4), " 6.3");
  EXPECT_EQ(row8.substr(10, 4), " 511");
  EXPECT_EQ(row8.substr(27, 4), " 394");
  EXPECT_EQ(row8.substr(42, 4), " 131");
  EXPECT_EQ(row8.substr(61, 4), " 358");
  EXPECT_EQ(row9.substr(10, 4), "01FF");
  EXPECT_EQ(row9.substr(27, 4), "018A");
  EXPECT_EQ(row9.substr(42, 4), "0083");
  EXPECT_EQ(row9.substr(61, 4), "0166");
  EXPECT_EQ(console.row, 10);  // each field ends with a line break
}

}  // namespace
}  // namespace vosklar
