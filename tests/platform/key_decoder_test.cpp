#include "platform/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vosklar {
namespace {

void feed(KeyDecoder& decoder, std::string_view bytes, std::int64_t now_ms) {
  decoder.feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), now_ms);
}

// Every key the bytes make, in order, swallowed ones as 0, once no more bytes are coming.
std::vector<KeyCode> keys_of(std::string_view bytes) {
  KeyDecoder decoder;
  feed(decoder, bytes, 0);
  std::vector<KeyCode> keys;
  while (!decoder.empty() && keys.size() < 20) keys.push_back(decoder.next(1000));
  return keys;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<KeyCode> keys;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, FunctionKeysOfXtermAndTheLinuxConsole) {
  expect_cases({
      {"F1 xterm", "\x1bOP", {key::f1}},
      {"F4 xterm", "\x1bOS", {key::f4}},
      {"F5", "\x1b[15~", {key::f5}},
      {"F6", "\x1b[17~", {key::f6}},
      {"F9", "\x1b[20~", {key::f9}},
      {"F10", "\x1b[21~", {key::f10}},
      {"F11", "\x1b[23~", {key::f11}},
      {"F12", "\x1b[24~", {key::f12}},
      {"F1 linux", "\x1b[[A", {key::f1}},
      {"F3 linux", "\x1b[[C", {key::f3}},
      {"F5 linux", "\x1b[[E", {key::f5}},
      {"F1 rxvt", "\x1b[11~", {key::f1}},
  });
}

TEST(KeyDecoder, CursorAndEditingKeys) {
  expect_cases({
      {"Up", "\x1b[A", {key::up}},
      {"Down", "\x1b[B", {key::down}},
      {"Right", "\x1b[C", {key::right}},
      {"Left", "\x1b[D", {key::left}},
      {"Up application", "\x1bOA", {key::up}},
      {"Home", "\x1b[H", {key::home}},
      {"Home SS3", "\x1bOH", {key::home}},
      {"Home linux", "\x1b[1~", {key::home}},
      {"End", "\x1b[F", {key::end}},
      {"End linux", "\x1b[4~", {key::end}},
      {"Insert", "\x1b[2~", {key::insert}},
      {"Delete", "\x1b[3~", {key::del}},
      {"PgUp", "\x1b[5~", {key::page_up}},
      {"PgDn", "\x1b[6~", {key::page_down}},
      {"Shift+Tab", "\x1b[Z", {key::shift_tab}},
  });
}

TEST(KeyDecoder, ModifiersGiveThePcScanCodes) {
  expect_cases({
      {"Shift+F1", "\x1b[1;2P", {key::scan(84)}},
      {"Ctrl+F1", "\x1b[1;5P", {key::scan(94)}},
      {"Alt+F1", "\x1b[1;3P", {key::scan(104)}},
      {"Ctrl+Shift+F1 is Ctrl+F1", "\x1b[1;6P", {key::scan(94)}},
      {"Shift+F1 old xterm", "\x1bO2P", {key::scan(84)}},
      {"Shift+F5", "\x1b[15;2~", {key::scan(88)}},
      {"Ctrl+F10", "\x1b[21;5~", {key::scan(103)}},
      {"Alt+F10", "\x1b[21;3~", {key::scan(113)}},
      {"Shift+F11", "\x1b[23;2~", {key::scan(135)}},
      {"Alt+F12", "\x1b[24;3~", {key::scan(140)}},
      {"Ctrl+Left", "\x1b[1;5D", {key::ctrl_left}},
      {"Ctrl+Right", "\x1b[1;5C", {key::ctrl_right}},
      {"Ctrl+Home", "\x1b[1;5H", {key::ctrl_home}},
      {"Ctrl+End", "\x1b[1;5F", {key::ctrl_end}},
      {"Ctrl+PgUp", "\x1b[5;5~", {key::ctrl_page_up}},
      {"Ctrl+PgDn", "\x1b[6;5~", {key::ctrl_page_down}},
      {"Shift+Up is Up", "\x1b[1;2A", {key::up}},
  });
}

TEST(KeyDecoder, AltWithALetterOrDigit) {
  expect_cases({
      {"Alt+Q", "\x1bq", {key::scan(16)}},
      {"Alt+P", "\x1bp", {key::scan(25)}},
      {"Alt+Shift+P", "\x1bP", {key::scan(25)}},
      {"Alt+A",
       "\x1b"
       "a",
       {key::scan(30)}},
      {"Alt+L", "\x1bl", {key::scan(38)}},
      {"Alt+Z", "\x1bz", {key::scan(44)}},
      {"Alt+M", "\x1bm", {key::scan(50)}},
      {"Alt+1",
       "\x1b"
       "1",
       {key::scan(120)}},
      {"Alt+0",
       "\x1b"
       "0",
       {key::scan(129)}},
      {"Alt+=", "\x1b=", {key::scan(131)}},
  });
}

TEST(KeyDecoder, OrdinaryCharacters) {
  expect_cases({
      {"letter", "a", {'a'}},
      {"Enter", "\r", {key::enter}},
      {"Ctrl+C", "\x03", {key::ctrl_c}},
      {"Ctrl+S", "\x13", {19}},
      {"Ctrl+\\", "\x1c", {28}},
      {"Tab", "\t", {key::tab}},
      {"Backspace as DEL", "\x7f", {key::backspace}},
      {"Backspace as Ctrl+H", "\x08", {key::backspace}},
      {"Ctrl+@", std::string(1, '\0'), {key::scan(3)}},
      {"e acute", "\xC3\xA9", {130}},
      {"sharp s", "\xC3\x9F", {225}},
      {"beta typed for sharp s", "\xCE\xB2", {225}},
      {"light shade", "\xE2\x96\x91", {176}},
      {"smiley", "\xE2\x98\xBA", {1}},
      {"pound", "\xC2\xA3", {156}},
      {"text", "F5", {'F', '5'}},
  });
}

TEST(KeyDecoder, SwallowedKeysAreTakenAndGiveZero) {
  expect_cases({
      {"superscript two is 253", "\xC2\xB2", {0}},
      {"euro has no PC code", "\xE2\x82\xAC", {0}},
      {"emoji", "\xF0\x9F\x98\x80", {0}},
      {"Ctrl+Up", "\x1b[1;5A", {0}},
      {"Ctrl+Down", "\x1b[1;5B", {0}},
      {"Alt+Up", "\x1b[1;3A", {0}},
      {"Ctrl+Insert", "\x1b[2;5~", {0}},
      {"Alt+Enter", "\x1b\r", {0}},
      {"Alt+comma", "\x1b,", {0}},
      {"Alt+e acute", "\x1b\xC3\xA9", {0}},
      {"keypad 5", "\x1b[E", {0}},
      {"Shift+Tab has no ESC O form", "\x1bOZ", {0}},
      {"F13", "\x1b[25~", {0}},
      {"bracketed paste start", "\x1b[200~", {0}},
      {"device attributes reply", "\x1b[?1;2c", {0}},
      {"mouse report", "\x1b[<0;12;5M", {0}},
      {"unknown final", "\x1b[99X", {0}},
      {"stray continuation byte", "\x80", {0}},
      {"invalid byte", "\xFF", {0}},
      {"overlong slash", "\xC0\xAF", {0, 0}},
  });
}

TEST(KeyDecoder, SequencesNeverLeakTheirBytes) {
  expect_cases({
      {"key after a sequence", "\x1b[Ax", {key::up, 'x'}},
      {"unknown sequence then key", "\x1b[200~x", {0, 'x'}},
      {"sequence cut by Enter", "\x1b[1;\r", {0, key::enter}},
      {"sequence cut by another", "\x1b[1\x1bOP", {0, key::f1}},
      {"character then key", "\xC3\xA9\x1bOP", {130, key::f1}},
      {"torn character then key",
       "\xC3"
       "a",
       {0, 'a'}},
      {"two function keys", "\x1b[23~\x1b[24~", {key::f11, key::f12}},
      {"Esc twice", "\x1b\x1b", {key::escape, key::escape}},
  });
}

// Terminals send Alt with a function key as a modifier parameter: an Esc before another key's
// sequence is the Esc key, then that key. Alt with a character stays ESC and the character.
TEST(KeyDecoder, AnEscBeforeAnotherSequenceIsTheEscKeyThenThatKey) {
  expect_cases({
      {"Esc, then F5", "\x1b\x1b[15~", {key::escape, key::f5}},
      {"Esc, then Up", "\x1b\x1b[A", {key::escape, key::up}},
      {"Esc, then F1 of SS3", "\x1b\x1bOP", {key::escape, key::f1}},
      {"Esc, then Alt+F5", "\x1b\x1b[15;3~", {key::escape, key::scan(108)}},
      {"Alt+F5", "\x1b[15;3~", {key::scan(108)}},
      {"Alt+Q", "\x1bq", {key::scan(16)}},
  });
  // Esc, and F5 70 ms later, well within the Esc wait.
  KeyDecoder decoder;
  feed(decoder, "\x1b", 0);
  EXPECT_EQ(decoder.next(30), 0);
  feed(decoder, "\x1b[15~", 70);
  EXPECT_EQ(decoder.next(70), key::escape);
  EXPECT_EQ(decoder.next(70), key::f5);
}

// In a wait for the tester the first byte of a key ends the wait; the rest of that key goes
// with it, and what comes after it is a key of its own.
TEST(KeyDecoder, AKeyThatEndsAWaitIsTakenAtItsFirstByte) {
  struct Byte {
    std::int64_t at;
    std::string bytes;
  };
  struct Interrupt {
    const char* name;
    std::vector<Byte> typed;
    KeyCode ends_with;
    std::vector<KeyCode> keys_after;
  };
  const Interrupt cases[] = {
      {"a lone Esc", {{0, "\x1b"}}, key::escape, {}},
      {"F9, its bytes 20 ms apart", {{0, "\x1b"}, {20, "[2"}, {40, "0~"}}, key::escape, {}},
      {"a letter", {{0, "a"}}, 'a', {}},
      {"Esc, and F5 within the wait", {{0, "\x1b"}, {60, "\x1b[15~"}}, key::escape, {key::f5}},
      {"F12, then a letter after the wait",
       {{0, "\x1b[2"}, {10, "4~"}, {300, "x"}},
       key::escape,
       {'x'}},
      {"a swallowed key ends it too", {{0, "\x1b[1;5A"}}, 27, {}},
  };
  for (const Interrupt& c : cases) {
    KeyDecoder decoder;
    feed(decoder, c.typed[0].bytes, c.typed[0].at);
    EXPECT_EQ(decoder.take_interrupt(c.typed[0].at), c.ends_with) << c.name;
    std::vector<KeyCode> keys;
    for (std::size_t i = 1; i < c.typed.size(); ++i) {
      // A second wait begins at once: only a new key ends it.
      EXPECT_EQ(decoder.take_interrupt(c.typed[i].at - 1), 0) << c.name;
      feed(decoder, c.typed[i].bytes, c.typed[i].at);
      while (const KeyCode key = decoder.next(c.typed[i].at)) keys.push_back(key);
    }
    while (!decoder.empty())
      if (const KeyCode key = decoder.next(1000)) keys.push_back(key);
    EXPECT_EQ(keys, c.keys_after) << c.name;
  }
}

// However the terminal's writes tear the bytes, they make the same keys: one piece, one byte at
// a time. A sequence that never ends is cut off at the same byte either way.
TEST(KeyDecoder, TornBytesMakeTheSameKeys) {
  const std::vector<std::string> inputs = {
      "\x1b[24~\x1bOPx",
      "\x1b\x1b[" + std::string(40, '(') + "A",
      "\x1b[" + std::string(40, '1') + "~z",
      "\xC3\xA9\x1b[1;5C",
  };
  for (const std::string& bytes : inputs) {
    KeyDecoder decoder;
    std::vector<KeyCode> torn;
    for (char c : bytes) {
      feed(decoder, std::string_view(&c, 1), 0);
      while (decoder.esc_wait_ms(0) == 0) torn.push_back(decoder.next(0));
    }
    while (!decoder.empty()) torn.push_back(decoder.next(1000));
    EXPECT_EQ(torn, keys_of(bytes)) << ::testing::PrintToString(bytes);
  }
}

TEST(KeyDecoder, LoneEscIsTheEscKeyOnlyAfterTheWait) {
  KeyDecoder decoder;
  EXPECT_EQ(decoder.esc_wait_ms(0), -1);
  feed(decoder, "\x1b", 100);
  EXPECT_EQ(decoder.next(110), 0);
  EXPECT_EQ(decoder.esc_wait_ms(110), 90);
  EXPECT_EQ(decoder.next(199), 0);
  EXPECT_FALSE(decoder.empty());
  EXPECT_EQ(decoder.esc_wait_ms(200), 0);
  EXPECT_EQ(decoder.next(200), key::escape);
  EXPECT_TRUE(decoder.empty());
  EXPECT_EQ(decoder.esc_wait_ms(200), -1);
}

TEST(KeyDecoder, EscFollowedQuicklyIsOneSequence) {
  KeyDecoder decoder;
  feed(decoder, "\x1b", 100);
  feed(decoder, "[", 190);
  EXPECT_EQ(decoder.next(250), 0) << "the wait starts again with every byte";
  feed(decoder, "2", 250);
  feed(decoder, "4~", 340);
  EXPECT_EQ(decoder.esc_wait_ms(340), 0);
  EXPECT_EQ(decoder.next(340), key::f12);
  EXPECT_TRUE(decoder.empty());
}

// F9 over a loaded ssh link: its five bytes 40 ms apart. Taken for Esc it would reset the
// tester and then type "[20~".
TEST(KeyDecoder, AFunctionKeyTornAcrossTheEscWaitIsNotTheEscKey) {
  struct Torn {
    int esc_wait;
    std::vector<KeyCode> keys;
  };
  const Torn cases[] = {
      {KeyDecoder::default_esc_wait, {key::f9}},
      {30, {key::escape, '[', '2', '0', '~'}},
      {300, {key::f9}},
  };
  const std::string_view f9 = "\x1b[20~";
  for (const Torn& c : cases) {
    KeyDecoder decoder;
    decoder.set_esc_wait(c.esc_wait);
    std::vector<KeyCode> keys;
    // The program asks for a key every millisecond; byte k arrives at 40 k ms.
    for (std::int64_t now = 0; now < 2000; ++now) {
      if (now % 40 == 0 && static_cast<std::size_t>(now / 40) < f9.size())
        feed(decoder, f9.substr(static_cast<std::size_t>(now / 40), 1), now);
      if (const KeyCode key = decoder.next(now); key != 0) keys.push_back(key);
    }
    EXPECT_EQ(keys, c.keys) << "Esc wait " << c.esc_wait << " ms";
  }
}

TEST(KeyDecoder, WhatAStartedSequenceMeansWhenNothingFollows) {
  struct After {
    const char* name;
    std::string bytes;
    KeyCode key;
  };
  const After cases[] = {
      {"ESC O is Alt+O", "\x1bO", key::scan(24)},
      {"ESC [ is Alt+[, swallowed", "\x1b[", 0},
      {"torn CSI", "\x1b[1;", 0},
      {"torn character", "\xE2\x96", 0},
  };
  for (const After& c : cases) {
    KeyDecoder decoder;
    feed(decoder, c.bytes, 0);
    EXPECT_EQ(decoder.next(KeyDecoder::default_esc_wait - 1), 0) << c.name;
    EXPECT_FALSE(decoder.empty()) << c.name;
    EXPECT_EQ(decoder.next(KeyDecoder::default_esc_wait), c.key) << c.name;
    EXPECT_TRUE(decoder.empty()) << c.name;
  }
}

TEST(KeyDecoder, TornCharacterCompletedLater) {
  KeyDecoder decoder;
  feed(decoder, "\xC3", 0);
  EXPECT_EQ(decoder.next(5), 0);
  feed(decoder, "\xA9", 5);
  EXPECT_EQ(decoder.next(5), 130);
}

TEST(KeyDecoder, ClearDropsEverythingWaiting) {
  KeyDecoder decoder;
  feed(decoder, "abc\x1b", 0);
  decoder.clear();
  EXPECT_TRUE(decoder.empty());
  EXPECT_EQ(decoder.next(1000), 0);
}

}  // namespace
}  // namespace vosklar
