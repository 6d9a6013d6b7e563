#pragma once
#include <string>

#include "analysis/verdict.hpp"
#include "setpoints/setpoints.hpp"

namespace vosklar {

// The life test of gm testers: the valve's gm at its rated heater, then again with the heater
// lowered to 90 % of it. A cathode with emission to spare hardly notices; one near the end of
// its life has none left, and its gm falls with its temperature.
inline constexpr float life_heater_share = 0.9f;

// The levels the drop is judged by, in percent of the gm at the rated heater, as shown (to the
// whole percent): up to 10 % the cathode is good; more than 10 % and up to 15 % it is near the
// end of its life (weak); more than 15 % it is spent (bad). The testers' rule of thumb puts the
// end of a cathode's life at a drop of more than about 10 to 15 %; these take its two ends.
inline constexpr double life_weak_above = 10;
inline constexpr double life_bad_above = 15;

// The point of `at` with its filament at 90 %.
Setpoints life_point(const Setpoints& at);

struct LifeTest {
  double gm_rated = 0;    // mA/V, at the test's own filament voltage
  double gm_lowered = 0;  // mA/V, at 90 % of it
  float lowered_volts = 0;
  double drop_percent = 0;  // of gm_rated; negative when gm rose
  Verdict verdict = Verdict::none;
};

// The drop judged; no verdict when there was no gm at the rated heater to drop from.
LifeTest judge_life(double gm_rated, double gm_lowered, float lowered_volts);

// Its lines for the operator: "gm 10.6 mA/V at 90 % heater (5.67 V)", then
// "life: gm drops 6 % at 90 % heater: good (10 % or less)", each ended by a line break.
std::string format_life(const LifeTest& life);
// The same for the status line: "life -6 % good".
std::string life_summary(const LifeTest& life);

}  // namespace vosklar
