#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vosklar {

// The PC character set (code page 437) and its Unicode glyphs. Every cell of the screen holds a
// PC code; the terminal is given the glyph, never the byte itself.

// The code point shown for a PC code. 0 shows as a blank, like on the PC.
char32_t cp437_to_unicode(std::uint8_t code);

// The PC code of a typed character, or -1 when the PC character set has no such glyph.
int unicode_to_cp437(char32_t code_point);

void append_utf8(std::string& out, char32_t code_point);

// The UTF-8 of the glyph of a PC code; the view stays valid for the whole run.
std::string_view cp437_glyph_utf8(std::uint8_t code);

}  // namespace vosklar
