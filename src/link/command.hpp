#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/wire.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

struct SerialChannel;
struct Session;

// 18 characters: the command code, then the anode, screen, grid and filament code texts.
using CommandFrame = std::string;

// The frame of the command at these setpoints, its codes made from them once, for the frame
// sent and for the record of the measurement that answers it.
SentFrame sent_frame(const CommandCode& command, const Setpoints& setpoints, long point = 0);
CommandFrame make_frame(std::string_view code, const CodeTexts& code_texts);

// Sends the frame character by character, each shown on row 17 with its echo below it on
// row 18; a key pressed while an echo is awaited interrupts the transmission, and so does the
// clock reaching deadline_ms (-1: none). True when all 18 characters were echoed. Any byte
// counts as an echo unless `echo_must_match`: then an echo that is not its character ends the
// frame there, as a frame the tester did not read as sent (false).
bool send_command(Session& session, std::string_view code, const CodeTexts& code_texts,
                  std::int64_t deadline_ms = -1, bool echo_must_match = false);
// The single reset byte: nothing shown, no echo awaited, no key looked at.
void send_reset(SerialChannel& channel);
void pause_after_char(Session& session);

}  // namespace vosklar
