#include "analysis/life_test.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vosklar {

Setpoints life_point(const Setpoints& at) {
  Setpoints lowered = at;
  setpoint(lowered, Supply::filament).value *= life_heater_share;
  return lowered;
}

LifeTest judge_life(double gm_rated, double gm_lowered, float lowered_volts) {
  LifeTest life{gm_rated, gm_lowered, lowered_volts, 0, Verdict::none};
  if (!(gm_rated > 0)) return life;
  life.drop_percent = 100.0 * (1.0 - gm_lowered / gm_rated);
  // Judged as shown, to the whole percent: a drop shown as "10 %" is not more than 10.
  const double shown = std::round(life.drop_percent);
  life.verdict = shown > life_bad_above    ? Verdict::bad
                 : shown > life_weak_above ? Verdict::weak
                                           : Verdict::good;
  return life;
}

namespace {

// "drops 6 %", "rises 2 %" (a valve's scatter at the two heaters), "stays".
std::string change_text(double drop_percent) {
  const long shown = std::lround(drop_percent);
  if (shown == 0) return "stays";
  return (shown > 0 ? "drops " : "rises ") + std::to_string(std::labs(shown)) + " %";
}

// Why the verdict is what it is: the level it lies on the side of.
std::string level_text(Verdict verdict) {
  char text[64];
  if (verdict == Verdict::good)
    std::snprintf(text, sizeof text, "%.0f %% or less", life_weak_above);
  else if (verdict == Verdict::weak)
    std::snprintf(text, sizeof text, "more than %.0f %%: near the end of its life",
                  life_weak_above);
  else
    std::snprintf(text, sizeof text, "more than %.0f %%: its cathode spent", life_bad_above);
  return text;
}

}  // namespace

std::string format_life(const LifeTest& life) {
  std::string text = "gm " + three_figures(life.gm_lowered) + " mA/V at 90 % heater (" +
                     volts_text(life.lowered_volts) + " V)\n";
  if (life.verdict == Verdict::none)
    return text + "life: no verdict: no gm at the rated heater to compare with\n";
  return text + "life: gm " + change_text(life.drop_percent) +
         " at 90 % heater: " + std::string(verdict_name(life.verdict)) + " (" +
         level_text(life.verdict) + ")\n";
}

std::string life_summary(const LifeTest& life) {
  if (life.verdict == Verdict::none) return "life: no verdict";
  // gm's change: "-6 %" for a drop, "+2 %" for a rise.
  const long change = -std::lround(life.drop_percent);
  const std::string sign = change > 0 ? "+" : "";
  return "life " + sign + std::to_string(change) + " % " + std::string(verdict_name(life.verdict));
}

}  // namespace vosklar
