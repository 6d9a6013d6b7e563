#include "link/reply.hpp"

#include <gtest/gtest.h>

#include "base/fault.hpp"
#include "console/console.hpp"
#include "support/fakes.hpp"

namespace vosklar {
namespace {

TEST(ReadHex, SignsDigitsAndTheSixteenBitReading) {
  const std::pair<const char*, int> cases[] = {
      {"7FFF", 32767}, {"8000", -32768}, {"FFFF", -1}, {"00FF", 255}, {"ff", 255},    {"01", 1},
      {"-1A", -26},    {"-FFF", -4095},  {"+12", 18},  {"0A1G", 161}, {"", 0},        {"G", 0},
      {"-", 0},        {"+", 0},         {" 12", 0},   {"1 2", 1},    {"12\r\n", 18},
  };
  for (auto [text, value] : cases) {
    EXPECT_EQ(read_hex(text), value) << '"' << text << '"';
  }
}

TEST(ReadHex, PercentOrAmpersandWhereADigitShouldBeIsATypeMismatch) {
  for (const char* text : {"%", "&", "-%12", "+&", "%FFF"}) {
    try {
      read_hex(text);
      ADD_FAILURE() << text << " was read";
    } catch (const Fault& fault) {
      EXPECT_EQ(fault.message, "Type mismatch");
    }
  }
  EXPECT_EQ(read_hex("1%"), 1);  // after a digit it only ends the number
}

struct DecodeTest : ::testing::Test {
  Console console = testing::cleared_console();
  // Decodes the reply and shows what it carries, as the main cycle does.
  std::optional<Measurement> decode_and_show(std::string_view reply) {
    std::optional<Measurement> measurement = decode_reply(reply);
    if (measurement) show_measurement(console, *measurement);
    return measurement;
  }
  std::string at(int row, int column, std::size_t length) const {
    return row_text(console, row).substr(static_cast<std::size_t>(column - 1), length);
  }
};

TEST_F(DecodeTest, FullScaleAnodeAndZeros) {
  // clang-format off
  ASSERT_TRUE(decode_and_show("01" "0400" "0000" "0000" "0000" "0000" "0000" "0000" "0000"));
  // clang-format on
  EXPECT_EQ(at(26, 11, 5), "400.0");
  for (int column : {28, 43, 62}) {
    EXPECT_EQ(at(26, column, 5), "  0.0");
    EXPECT_EQ(at(28, column, 4), "   0");
    EXPECT_EQ(at(29, column, 4), "0000");
    EXPECT_EQ(at(34, column, 5), "  0.0");
  }
  EXPECT_EQ(at(28, 11, 4), "1024");
  EXPECT_EQ(at(29, 11, 4), "0400");
}

TEST_F(DecodeTest, ScalingAndOversizeFields) {
  // clang-format off
  auto m = decode_and_show("01" "1000" "8000" "FFFF" "0C00" "FFCD" "0000" "0000" "7FFF");
  // clang-format on
  ASSERT_TRUE(m);
  EXPECT_EQ(at(26, 11, 7), "%1600.0");
  EXPECT_EQ(at(26, 28, 5), "-32.0");
  EXPECT_EQ(at(28, 28, 7), "%-32768");
  EXPECT_EQ(at(26, 43, 5), " -0.0");
  EXPECT_EQ(at(28, 43, 4), "  -1");
  EXPECT_EQ(at(26, 62, 5), "  3.0");
  EXPECT_EQ(at(34, 11, 5), " -0.0");  // -51 / 1024
  EXPECT_EQ(at(34, 62, 5), " 32.0");  // 32767 / 1024 rounds up
  EXPECT_EQ(at(36, 62, 6), "%32767");
  EXPECT_EQ(at(37, 62, 4), "7FFF");
  EXPECT_FLOAT_EQ(m->scaled[0], 1600.0f);
  EXPECT_EQ(m->values[1], -32768);
}

TEST_F(DecodeTest, FieldOneAt800FitsAndA1GReadsA1) {
  // clang-format off
  ASSERT_TRUE(decode_and_show("01" "0800"));
  // clang-format on
  EXPECT_EQ(at(26, 11, 5), "800.0");
  // clang-format off
  ASSERT_TRUE(decode_and_show("01" "0A1G"));
  // clang-format on
  EXPECT_EQ(at(26, 11, 5), " 62.9");
  EXPECT_EQ(at(28, 11, 4), " 161");
  EXPECT_EQ(at(29, 11, 4), "0A1G");
}

TEST_F(DecodeTest, StatusOtherThanOneLeavesTheBlockAlone) {
  const Console before = console;
  // clang-format off
  for (const char* reply : {"00" "0400", "02" "0400", "", "0", "FF0400", "-1"})
    // clang-format on
    EXPECT_FALSE(decode_and_show(reply)) << reply;
  EXPECT_EQ(console.cells(), before.cells());
}

TEST_F(DecodeTest, ShortReplyDecodesWhatCameAndKeepsTheOlderTextCells) {
  // clang-format off
  ASSERT_TRUE(decode_and_show("01" "1111" "2222" "3333" "4444" "5555" "6666" "7777" "8888"));
  ASSERT_TRUE(decode_and_show("01" "0400" "0C"));  // cut short after ten characters
  EXPECT_EQ(at(26, 11, 5), "400.0");
  // clang-format on
  EXPECT_EQ(at(28, 28, 4), "  12");
  EXPECT_EQ(at(29, 28, 4), "0C22");  // only two characters of field 2 came
  EXPECT_EQ(at(26, 43, 5), "  0.0");
  EXPECT_EQ(at(28, 43, 4), "   0");
  EXPECT_EQ(at(29, 43, 4), "3333");
  EXPECT_EQ(at(37, 62, 4), "8888");
}

// A reply that ends inside a field: the characters of that field that came are its text and
// its reading, whether one, two or three of them came, in the first field or the last.
TEST_F(DecodeTest, AReplyCutInsideAFieldReadsTheCharactersThatCame) {
  // clang-format off
  const std::string whole = "01" "1111" "2222" "3333" "4444" "5555" "6666" "7777" "8888";
  // clang-format on
  struct Cut {
    std::size_t length;
    int field;  // 0-based
    const char* text;
    std::int16_t value;
  };
  const Cut cuts[] = {
      {3, 0, "1", 0x1},  {4, 0, "11", 0x11},  {5, 0, "111", 0x111},
      {7, 1, "2", 0x2},  {8, 1, "22", 0x22},  {9, 1, "222", 0x222},
      {31, 7, "8", 0x8}, {32, 7, "88", 0x88}, {33, 7, "888", 0x888},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.length);
    const std::optional<Measurement> m = decode_reply(whole.substr(0, cut.length));
    ASSERT_TRUE(m);
    const auto field = static_cast<std::size_t>(cut.field);
    EXPECT_EQ(m->texts[field], cut.text);
    EXPECT_EQ(m->values[field], cut.value);
    if (field > 0) {
      EXPECT_EQ(m->texts[field - 1], whole.substr(2 + 4 * (field - 1), 4));
    }
    if (field + 1 < m->texts.size()) {
      EXPECT_EQ(m->texts[field + 1], "");
    }
  }
}

TEST_F(DecodeTest, AnOversizeTextIsNotBlankedByALaterShortOne) {
  // clang-format off
  ASSERT_TRUE(decode_and_show("01" "1000"));
  ASSERT_TRUE(decode_and_show("01" "0001"));
  // clang-format on
  EXPECT_EQ(at(26, 11, 7), "  0.4.0");
}

TEST_F(DecodeTest, PercentFieldIsATypeMismatch) {
  // clang-format off
  EXPECT_THROW(decode_and_show("01" "0000" "0000" "%000"), Fault);
  // clang-format on
  EXPECT_THROW(decode_and_show("%1"), Fault);
}

}  // namespace
}  // namespace vosklar
