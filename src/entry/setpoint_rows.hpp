#pragma once
#include "setpoints/setpoints.hpp"

namespace vosklar {

class Console;

// The screen column of a supply's fields on rows 6, 8 and 9.
int setpoint_column(Supply supply);

// Redraws rows 6, 8 and 9: each supply's setpoint in volts and its converter code in decimal
// and as the four hexadecimal digits a command frame carries.
void show_setpoints(Console& console, const Setpoints& setpoints);

}  // namespace vosklar
