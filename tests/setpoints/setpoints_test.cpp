#include "setpoints/setpoints.hpp"

#include <gtest/gtest.h>

#include "console/console.hpp"
#include "support/fakes.hpp"

namespace vosklar {
namespace {

struct CodeCase {
  Supply supply;
  float value;
  double code;
  const char* text;
};

TEST(ConverterCode, ExactProductFlooredAndItsText) {
  const CodeCase cases[] = {
      {Supply::anode, 200.0f, 511, "01FF"},  {Supply::screen, 154.0f, 394, "018A"},
      {Supply::anode, 400.0f, 1023, "03FF"}, {Supply::anode, 100.0f, 255, "00FF"},
      {Supply::grid, -4.5f, 131, "0083"},    {Supply::grid, -35.0f, 1024, "0400"},
      {Supply::filament, 6.3f, 358, "0166"}, {Supply::filament, 18.0f, 1024, "0400"},
      {Supply::anode, 250.0f, 639, "027F"},  {Supply::grid, 0.0f, 0, "0000"},
      {Supply::anode, 0.0f, 0, "0000"},      {Supply::filament, 0.0f, 0, "0000"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(converter_code(c.supply, c.value), c.code);
    EXPECT_EQ(code_hex(converter_code(c.supply, c.value)), c.text);
  }
}

TEST(ConverterCode, HexTextKeepsFourCharacters) {
  EXPECT_EQ(code_hex(0x1FF), "01FF");
  EXPECT_EQ(code_hex(0x12345), "2345");  // the right end of the digits, as the frame takes it
}

TEST(ShowSetpoints, FirstScreenRowsAndCodeTexts) {
  Console console = testing::cleared_console();
  CodeTexts texts;
  show_setpoints(console, built_in_setpoints(), texts);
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
  EXPECT_EQ(texts, (CodeTexts{"01FF", "018A", "0083", "0166"}));
  EXPECT_EQ(console.row, 10);  // each field ends with a line break
}

}  // namespace
}  // namespace vosklar
