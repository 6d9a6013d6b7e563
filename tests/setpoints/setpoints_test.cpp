#include "setpoints/setpoints.hpp"

#include <gtest/gtest.h>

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

TEST(ConverterCode, TheBuiltInSetpointsCarryTheirCodesAndTexts) {
  const ConverterCodes codes = converter_codes(built_in_setpoints());
  EXPECT_EQ(codes, (ConverterCodes{511, 394, 131, 358}));
  EXPECT_EQ(code_texts(codes), (CodeTexts{"01FF", "018A", "0083", "0166"}));
}

}  // namespace
}  // namespace vosklar
