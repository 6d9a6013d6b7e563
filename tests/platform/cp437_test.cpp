#include "platform/cp437.hpp"

#include <gtest/gtest.h>

namespace vosklar {
namespace {

TEST(Cp437, GlyphsOfControlCodesAndHighHalf) {
  struct Case {
    std::uint8_t code;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x03, U'\u2665'}, {0x07, U'\u2022'}, {0x0D, U'\u266A'},
      {0x1B, U'\u2190'}, {0x1F, U'\u25BC'}, {0x20, U' '},      {0x41, U'A'},      {0x7E, U'~'},
      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x9B, U'\u00A2'}, {0xB0, U'\u2591'}, {0xDB, U'\u2588'},
      {0xE1, U'\u00DF'}, {0xFD, U'\u00B2'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(cp437_to_unicode(c.code), c.glyph) << int(c.code);
}

TEST(Cp437, EveryCodeHasItsOwnPrintableGlyph) {
  for (int code = 1; code < 256; ++code) {
    const char32_t glyph = cp437_to_unicode(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(glyph >= 0xA0 || (glyph >= 0x20 && glyph < 0x7F)) << code;
    EXPECT_EQ(unicode_to_cp437(glyph), code) << code;
  }
}

TEST(Cp437, TypedCharactersWithoutAPcGlyphHaveNoCode) {
  EXPECT_EQ(unicode_to_cp437(U'\u20AC'), -1);
  EXPECT_EQ(unicode_to_cp437(U'\u0085'), -1);
  EXPECT_EQ(unicode_to_cp437(U'\u03B2'), 0xE1);
}

TEST(Cp437, Utf8OfGlyphs) {
  EXPECT_EQ(cp437_glyph_utf8(0x41), "A");
  EXPECT_EQ(cp437_glyph_utf8(0x00), " ");
  EXPECT_EQ(cp437_glyph_utf8(0x82), "\xC3\xA9");
  EXPECT_EQ(cp437_glyph_utf8(0x1B), "\xE2\x86\x90");
  std::string four;
  append_utf8(four, U'\U0001F600');
  EXPECT_EQ(four, "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace vosklar
