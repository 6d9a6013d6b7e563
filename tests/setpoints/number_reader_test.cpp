#include "setpoints/number_reader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>

namespace vosklar {
namespace {

struct LineCase {
  std::string_view line;
  std::uint32_t bits;  // the single the line reads as, bit for bit
  NumberRefusal refusal = NumberRefusal::none;
};

constexpr std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

constexpr LineCase refused(std::string_view line, NumberRefusal refusal) {
  return {line, 0, refusal};
}

void PrintTo(const LineCase& c, std::ostream* out) { *out << '"' << c.line << '"'; }

class TypedLine : public testing::TestWithParam<LineCase> {};

TEST_P(TypedLine, ReadsAsItsSingleOrIsRefused) {
  const NumberReading reading = read_number_text(GetParam().line);
  EXPECT_EQ(reading.refusal, GetParam().refusal);
  if (GetParam().refusal == NumberRefusal::none) {
    EXPECT_EQ(bits_of(reading.value), GetParam().bits)
        << "read " << reading.value << ", expected " << std::bit_cast<float>(GetParam().bits);
  }
}

constexpr auto redo = NumberRefusal::redo_from_start;
constexpr auto overflow = NumberRefusal::overflow;
constexpr auto mismatch = NumberRefusal::type_mismatch;

INSTANTIATE_TEST_SUITE_P(
    Decimal, TypedLine,
    testing::Values(LineCase{"250", bits_of(250.0f)}, LineCase{"   -4.5", bits_of(-4.5f)},
                    LineCase{"1 5 0", bits_of(150.0f)}, LineCase{"- 4 . 5  ", bits_of(-4.5f)},
                    LineCase{"+18", bits_of(18.0f)}, LineCase{".5", bits_of(0.5f)},
                    LineCase{"5.", bits_of(5.0f)}, LineCase{"12E", bits_of(12.0f)},
                    LineCase{"12e+", bits_of(12.0f)}, LineCase{"1.5E2", bits_of(150.0f)},
                    LineCase{"15e-1", bits_of(1.5f)}, LineCase{"2D1", bits_of(20.0f)},
                    LineCase{"2 d - 1", bits_of(0.2f)}, LineCase{"0.35", bits_of(0.35f)},
                    LineCase{"18.00001", bits_of(18.00001f)},
                    LineCase{"000000000000000000000000123.4", bits_of(123.4f)},
                    LineCase{"0.000000000000000000000000001234", bits_of(1.234e-27f)}));

INSTANTIATE_TEST_SUITE_P(
    Zero, TypedLine,
    testing::Values(LineCase{"", bits_of(0.0f)}, LineCase{"      ", bits_of(0.0f)},
                    LineCase{"-0", bits_of(0.0f)}, LineCase{"-0.0E5", bits_of(0.0f)},
                    LineCase{"1E-50", bits_of(0.0f)}, LineCase{"-1E-50", bits_of(0.0f)},
                    LineCase{"0E99999999999999999999", bits_of(0.0f)},
                    LineCase{"1E-40", bits_of(1e-40f)}));  // a subnormal single still holds it

// One rounding from the typed digits to the nearest single; ties go to even. Between 1 and
// the next single the midpoint is 1.000000059604644775390625.
INSTANTIATE_TEST_SUITE_P(
    Rounding, TypedLine,
    testing::Values(
        LineCase{"1.00000005960464478",
                 0x3F800001},  // just above: rounding via a double would tie down
        LineCase{"1.00000005960464477", 0x3F800000},
        LineCase{"1.000000059604644776", 0x3F800000},  // the 19th digit does not count
        LineCase{"1152921573326323713", 0x5D800000},  // nor before the point: 2^60 + 2^36 + 1 keeps
                                                      // its place but reads below the midpoint
        LineCase{"16777217", 0x4B800000},             // a tie, to even
        LineCase{"16777219", 0x4B800002},
        LineCase{"3.4028235677973366E38", 0x7F7FFFFF},  // just below the overflow midpoint
        LineCase{"340282356779733661637539395458142568448",
                 0x7F7FFFFF}));  // 18 digits are kept: below the midpoint

INSTANTIATE_TEST_SUITE_P(
    HexAndOctal, TypedLine,
    testing::Values(LineCase{"&H7F", bits_of(127.0f)}, LineCase{"&h7f", bits_of(127.0f)},
                    LineCase{"  &HFFFF  ", bits_of(-1.0f)}, LineCase{"&H8000", bits_of(-32768.0f)},
                    LineCase{"&H7FFF", bits_of(32767.0f)}, LineCase{"&H0000FFFF", bits_of(-1.0f)},
                    LineCase{"&H10000", bits_of(65536.0f)},
                    LineCase{"&H1000001", bits_of(16777216.0f)},  // tie to even, once
                    LineCase{"&H1000003", bits_of(16777220.0f)},
                    LineCase{"&HFFFFFF7FFFFFFFFFFFFFFFFFFFFFFFFF",
                             0x7F7FFFFF},  // every hex digit counts
                    LineCase{"&H", bits_of(0.0f)}, LineCase{"&O17", bits_of(15.0f)},
                    LineCase{"&17", bits_of(15.0f)}, LineCase{"&177777", bits_of(-1.0f)},
                    LineCase{"&200000", bits_of(65536.0f)}, LineCase{"&", bits_of(0.0f)},
                    LineCase{"&o", bits_of(0.0f)}));

INSTANTIATE_TEST_SUITE_P(
    TypeMarks, TypedLine,
    testing::Values(LineCase{"2.5!", bits_of(2.5f)}, LineCase{"2.5#", bits_of(2.5f)},
                    LineCase{"1E2!  ", bits_of(100.0f)}, LineCase{"-32768%", bits_of(-32768.0f)},
                    LineCase{"32767%", bits_of(32767.0f)}, LineCase{"1.0%", bits_of(1.0f)},
                    LineCase{"12E1%", bits_of(120.0f)},
                    LineCase{"123456789&", bits_of(123456789.0f)},
                    LineCase{"&HFFFF%", bits_of(-1.0f)}, LineCase{"&H10000&", bits_of(65536.0f)},
                    LineCase{"&H10!", bits_of(16.0f)}, refused("32768%", mismatch),
                    refused("-32769%", mismatch), refused("1.5%", mismatch),
                    refused("100000%", mismatch), refused("1.0&", mismatch),
                    refused("1E2&", mismatch), refused("&H10000%", mismatch)));

INSTANTIATE_TEST_SUITE_P(
    Refusals, TypedLine,
    testing::Values(refused("12V", redo), refused("V12", redo), refused("1.2.3", redo),
                    refused("1,5", redo), refused("1 -2", redo), refused("--1", redo),
                    refused(".", redo), refused("-", redo), refused("E5", redo),
                    refused("2.5 !", redo),  // a mark belongs directly to its number
                    refused("2.5!!", redo), refused("&H1G", redo),
                    refused("&H 10", redo),  // no blanks inside a hex number
                    refused("&O8", redo), refused("-&H10", redo), refused("&H10 5", redo),
                    refused("\x01"
                            "5",
                            redo),
                    refused("5\xE9", redo), refused("1E39", overflow), refused("-1E39", overflow),
                    refused("3.4028235677973367E38", overflow), refused("1E39!", overflow),
                    refused("1E39%", overflow),  // the number is read before its mark
                    refused("&HFFFFFF80000000000000000000000000", overflow),
                    refused("1E39x", redo)));

TEST(RefusalText, IsWhatTheOperatorReads) {
  EXPECT_EQ(refusal_text(NumberRefusal::redo_from_start), "Redo from start");
  EXPECT_EQ(refusal_text(NumberRefusal::overflow), "Overflow");
  EXPECT_EQ(refusal_text(NumberRefusal::type_mismatch), "Type mismatch");
  EXPECT_EQ(refusal_text(NumberRefusal::none), "");
}

}  // namespace
}  // namespace vosklar
