#include "console/picture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vosklar {
namespace {

struct PictureCase {
  std::string_view picture;
  double value;
  std::string_view text;
};

void PrintTo(const PictureCase& c, std::ostream* out) {
  *out << '"' << c.picture << "\" " << std::hexfloat << c.value << " -> \"" << c.text << '"';
}

class PictureText : public testing::TestWithParam<PictureCase> {};

TEST_P(PictureText, IsTheFieldText) {
  EXPECT_EQ(format_picture(GetParam().picture, GetParam().value), GetParam().text);
}

// The screen's own examples, as the operator sees them.
INSTANTIATE_TEST_SUITE_P(
    ScreenExamples, PictureText,
    testing::Values(
        PictureCase{picture::volts, 200, "200.0"}, PictureCase{picture::volts, -4.5, " -4.5"},
        PictureCase{picture::volts, -35, "-35.0"}, PictureCase{picture::volts, 0, "  0.0"},
        PictureCase{picture::volts, 0.5, "  0.5"}, PictureCase{picture::volts, -0.5, " -0.5"},
        PictureCase{picture::volts, 0.04f, "  0.0"}, PictureCase{picture::volts, -0.04f, " -0.0"},
        PictureCase{picture::volts, 0.05f, "  0.1"}, PictureCase{picture::volts, 0.35f, "  0.3"},
        PictureCase{picture::volts, 6.25, "  6.3"}, PictureCase{picture::volts, 99.96f, "100.0"},
        PictureCase{picture::volts, 999.95f, "%1000.0"},
        PictureCase{picture::volts, -100, "%-100.0"},
        PictureCase{picture::volts, -12800, "%-12800.0"},
        PictureCase{picture::filament, 6.3f, " 6.3"}, PictureCase{picture::filament, 18, "18.0"},
        PictureCase{picture::filament, 9.96f, "10.0"}, PictureCase{picture::filament, -0.5, "-0.5"},
        PictureCase{picture::code, 511, " 511"}, PictureCase{picture::code, 1024, "1024"},
        PictureCase{picture::code, -5, "  -5"}, PictureCase{picture::code, -999, "-999"},
        PictureCase{picture::code, -1000, "%-1000"}, PictureCase{picture::code, 32767, "%32767"},
        PictureCase{picture::code, -32768, "%-32768"}));

// Singles widened exactly: the stored binary value, not the typed decimal, decides a tie.
INSTANTIATE_TEST_SUITE_P(
    StoredValueDecidesTies, PictureText,
    testing::Values(
        PictureCase{picture::volts, 0.35f, "  0.3"},  // 0.3499999940...
        PictureCase{picture::volts, 2.45f, "  2.5"},  // 2.4500000477...
        PictureCase{picture::volts, 0.15f, "  0.2"},  // 0.1500000059...
        PictureCase{picture::volts, 0.45f, "  0.4"},  // 0.4499999880...
        PictureCase{picture::volts, 2.55f, "  2.5"},  // 2.5499999523...
        PictureCase{picture::volts, -2.45f, " -2.5"},
        PictureCase{picture::volts, -0.0498046875, " -0.0"},
        PictureCase{picture::volts, 0.0498046875, "  0.0"},
        PictureCase{picture::volts, 0.25, "  0.3"},  // exact halves go away from zero
        PictureCase{picture::volts, -6.25, " -6.3"}, PictureCase{picture::volts, -0.25, " -0.3"},
        PictureCase{picture::volts, 0.05, "  0.1"},  // the double 0.05000000000000000277
        PictureCase{picture::volts, 0.35,
                    "  0.4"},  // the double 0.34999999999999997780: 16 digits round it up
        PictureCase{picture::volts, 0.95, "  1.0"},  // the double 0.94999999999999995559
        PictureCase{picture::volts, 0.94999999999999, "  0.9"},
        PictureCase{picture::volts, 12799.609375, "%12799.6"},
        PictureCase{picture::volts, 999.9, "999.9"}, PictureCase{picture::volts, -99.9f, "-99.9"},
        PictureCase{picture::volts, -99.96f, "%-100.0"},
        PictureCase{picture::filament, 31.999f, "32.0"},
        PictureCase{picture::filament, -32, "%-32.0"},
        PictureCase{picture::filament, 0.04f, " 0.0"},
        PictureCase{picture::filament, -0.04f, "-0.0"}, PictureCase{picture::code, 639, " 639"},
        PictureCase{picture::code, 9999, "9999"}, PictureCase{picture::code, 0, "   0"},
        PictureCase{picture::code, 0.5, "   1"}, PictureCase{picture::code, -0.4, "  -0"},
        PictureCase{picture::code, 9999.5, "%10000"}));

TEST(PictureZero, HasNoMinusWhicheverSign) {
  EXPECT_EQ(format_picture(picture::volts, -0.0), "  0.0");
  EXPECT_EQ(format_picture(picture::filament, -0.0), " 0.0");
  EXPECT_EQ(format_picture(picture::code, -0.0), "   0");
}

TEST(PictureDigits, RoundTheSixteenthDigitOnceFromTheExactValue) {
  // 0.1 + 0.2 is 0.3000000000000000444: sixteen digits make it 0.3 exactly.
  EXPECT_EQ(format_picture("#.################", 0.1 + 0.2), "0.3000000000000000");
  // 1/3 keeps its sixteen threes and nothing after them.
  EXPECT_EQ(format_picture("#.##################", 1.0 / 3.0), "0.333333333333333300");
  // 2^-1074 is the smallest double: its expansion is long, its first digits are 4940656458412465.
  EXPECT_EQ(format_picture("#.###", 4.9406564584124654e-324), "0.000");
  EXPECT_EQ(format_picture("################", 1e15 + 1), "1000000000000001");
  // 2^56 = 72057594037927936 has 17 digits: the 17th rounds the 16th up.
  EXPECT_EQ(format_picture("#################", 72057594037927936.0), "72057594037927940");
  // 2^57 = 144115188075855872: the 17th digit 7 rounds up, the 18th is dropped.
  EXPECT_EQ(format_picture("##################", 144115188075855872.0), "144115188075855900");
}

TEST(PictureOversize, TakesFourExtraPositionsAndThenTheExponentForm) {
  EXPECT_EQ(format_picture(picture::code, 99999999), "%99999999");
  EXPECT_EQ(format_picture(picture::code, 999949999), "%9.999E+08");
  EXPECT_EQ(format_picture(picture::code, 999950000), "%1.000E+09");
  EXPECT_EQ(format_picture(picture::code, -99999999), "%-1.000E+08");
  EXPECT_EQ(format_picture(picture::volts, 12345678.96), "%1.235E+07");
  EXPECT_EQ(format_picture(picture::volts, 99999996), "%1.000E+08");
}

}  // namespace
}  // namespace vosklar
