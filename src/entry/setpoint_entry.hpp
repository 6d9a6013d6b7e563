#pragma once
#include "setpoints/setpoints.hpp"

namespace vosklar {

struct Session;

// F1 to F4: the green entry field on row 6, offered again until the typed value lies within
// the supply's bounds. The next pass of the main cycle shows the new value and its codes.
void edit_setpoint(Session& session, Setpoints& setpoints, Supply supply);

// Line entry of one number at the cursor, in the current colours, with no prompt. Lines that
// are not one number are answered ("Redo from start") and asked again. Ctrl+C raises BreakRequest.
float read_number(Session& session);

}  // namespace vosklar
