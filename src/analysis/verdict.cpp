#include "analysis/verdict.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "setpoints/setpoints.hpp"

namespace vosklar {

namespace {

// Three figures are what the readings hold: 1.58 mA/V, 62.5 kOhm, 100.
std::string figure_text(double value) {
  char text[32];
  const double size = std::fabs(value);
  const char* format = size >= 100 ? "%.0f" : size >= 10 ? "%.1f" : size >= 1 ? "%.2f" : "%.3f";
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// What a figure may be off by, to the figure's own last place: "1.58 ± 0.03", "139 ± 0" (off
// by less than half of that place).
std::string off_by_text(double value, double figure) {
  char text[32];
  const double size = std::fabs(figure);
  const int places = size >= 100 ? 0 : size >= 10 ? 1 : size >= 1 ? 2 : 3;
  std::snprintf(text, sizeof text, "%.*f", places, value);
  return text;
}

// What each verdict is called and the rule that gave it, the level it names.
struct VerdictWords {
  std::string_view name;
  std::string_view why;
  bool at_weak_level;  // the rule names --weak-below's level, else --bad-below's
};
constexpr std::array<VerdictWords, 5> verdict_words{{
    {"good", "Ia and gm at least", true},
    {"weak", "Ia or gm below", true},
    {"bad", "Ia or gm below", false},
    {"retest", "", false},
    {"no verdict", "", false},
}};

double percent_of(double measured, float sheet) { return 100.0 * measured / sheet; }

// What a figure may be off by, in the report's UTF-8; the status line shows ASCII alone.
constexpr const char* plus_minus = "\u00b1";
constexpr const char* plus_minus_ascii = "+/-";

// The verdict goes by the percentages as the operator reads them, to the whole percent: a valve
// shown at "80 %" is not weak at the level of 80.
double shown_percent(double measured, float sheet) {
  return std::round(percent_of(measured, sheet));
}

// "gm 1.58 ± 0.03 mA/V (data sheet 1.6: 99 ± 2 %)": the ± where the readings scatter about
// the fit at all.
std::string line_of(const char* name, const std::optional<double>& measured, const char* unit,
                    const std::optional<float>& sheet,
                    const std::optional<double>& off_by = std::nullopt) {
  std::string line = name;
  line += " ";
  const bool scattered = measured && off_by && *off_by > 0;
  if (!measured)
    line += "not measurable";
  else if (scattered)
    line +=
        figure_text(*measured) + " " + plus_minus + " " + off_by_text(*off_by, *measured) + unit;
  else
    line += figure_text(*measured) + unit;
  if (sheet) {
    line += " (data sheet " + volts_text(*sheet);
    if (measured && *sheet != 0.0f) {
      char percent[48];
      std::snprintf(percent, sizeof percent, ": %.0f %%", percent_of(*measured, *sheet));
      if (scattered && std::round(percent_of(*off_by, *sheet)) >= 1)
        std::snprintf(percent, sizeof percent, ": %.0f %s %.0f %%", percent_of(*measured, *sheet),
                      plus_minus, percent_of(*off_by, *sheet));
      line += percent;
    }
    line += ")";
  }
  return line + "\n";
}

}  // namespace

ValveTest judge_valve(const ValveParameters& measured, const SheetFigures& sheet, bool pentode,
                      const VerdictLevels& levels, const std::string& valve) {
  ValveTest test{measured, sheet, pentode, Verdict::none, {}, {}};
  if (valve.empty()) {
    test.no_verdict_why = "no valve named (--valve NAME) whose data sheet to hold it against";
    return test;
  }
  if (!sheet.anode_ma || !sheet.gm_ma_per_v || *sheet.anode_ma <= 0 || *sheet.gm_ma_per_v <= 0) {
    test.no_verdict_why = "the valve list gives no data sheet Ia and gm for " + valve;
    return test;
  }
  // The weaker of the two decides: a valve that draws its current with little gm is worn too.
  // Each is taken at both ends of its interval: where the ends give two verdicts the readings
  // cannot tell them apart, and the valve is to be tested again, never called good.
  const auto verdict_at = [&](double percent) {
    return percent >= levels.weak_below  ? Verdict::good
           : percent >= levels.bad_below ? Verdict::weak
                                         : Verdict::bad;
  };
  struct Share {
    const char* name;
    double percent;
    double plus_minus;
  };
  const Share shares[] = {
      {"Ia", shown_percent(measured.anode_ma, *sheet.anode_ma),
       shown_percent(measured.uncertainty.anode_ma, *sheet.anode_ma)},
      {"gm", shown_percent(measured.gm_ma_per_v, *sheet.gm_ma_per_v),
       shown_percent(measured.uncertainty.gm_ma_per_v, *sheet.gm_ma_per_v)},
  };
  double low = shares[0].percent - shares[0].plus_minus;
  double high = shares[0].percent + shares[0].plus_minus;
  for (const Share& s : shares) {
    low = std::min(low, s.percent - s.plus_minus);
    high = std::min(high, s.percent + s.plus_minus);
  }
  test.verdict = verdict_at(low);
  if (verdict_at(high) == test.verdict) return test;
  // Named: the figure whose interval reaches across a level, the lower of two that do.
  const Share* across = nullptr;
  for (const Share& s : shares)
    if (verdict_at(s.percent - s.plus_minus) != verdict_at(s.percent + s.plus_minus) &&
        (!across || s.percent - s.plus_minus < across->percent - across->plus_minus))
      across = &s;
  test.verdict = Verdict::retest;
  char why[80];
  std::snprintf(why, sizeof why, "%s %.0f %s %.0f %% of the sheet", across->name, across->percent,
                plus_minus, across->plus_minus);
  test.retest_why = why;
  return test;
}

std::string_view verdict_name(Verdict verdict) {
  return verdict_words[static_cast<std::size_t>(verdict)].name;
}

std::string three_figures(double value) { return figure_text(value); }

std::string format_valve_test(const ValveTest& test, const VerdictLevels& levels) {
  const ValveParameters& m = test.measured;
  const ValveParameters::Uncertainty& u = m.uncertainty;
  std::string text = line_of("Ia", m.anode_ma, " mA", test.sheet.anode_ma, u.anode_ma);
  if (test.pentode) text += line_of("Ig2", m.screen_ma, " mA", test.sheet.screen_ma, u.screen_ma);
  text += line_of("gm", m.gm_ma_per_v, " mA/V", test.sheet.gm_ma_per_v, u.gm_ma_per_v);
  text += line_of("rp", m.rp_kohm, " kOhm", test.sheet.rp_kohm, u.rp_kohm);
  // A pentode's sheet gives no mu from its grid to its anode (its own mu is grid 2 to grid 1):
  // what the test has is its gm times its rp, said as such and held to nothing.
  if (test.pentode && m.mu)
    text += "mu " + figure_text(*m.mu) + " (derived: gm x rp)\n";
  else
    text += line_of("mu", m.mu, "", test.pentode ? std::nullopt : test.sheet.mu, u.mu);
  const VerdictWords& words = verdict_words[static_cast<std::size_t>(test.verdict)];
  if (test.verdict == Verdict::none) return text + "no verdict: " + test.no_verdict_why + "\n";
  if (test.verdict == Verdict::retest) return text + "retest: " + test.retest_why + "\n";
  const double level = words.at_weak_level ? levels.weak_below : levels.bad_below;
  return text + "verdict: " + std::string(words.name) + " (" + std::string(words.why) + " " +
         volts_text(static_cast<float>(level)) + " % of the data sheet's)\n";
}

std::string valve_test_summary(const ValveTest& test) {
  std::string text = std::string(verdict_name(test.verdict)) + ": ";
  if (test.verdict == Verdict::retest) {
    std::string why = test.retest_why;
    const std::string sign = plus_minus;
    if (const std::size_t at = why.find(sign); at != std::string::npos)
      why.replace(at, sign.size(), plus_minus_ascii);
    text += why + ", ";
  }
  text += "Ia " + figure_text(test.measured.anode_ma) + " mA";
  if (test.sheet.anode_ma && *test.sheet.anode_ma > 0) {
    char percent[32];
    std::snprintf(percent, sizeof percent, " (%.0f %%)",
                  percent_of(test.measured.anode_ma, *test.sheet.anode_ma));
    text += percent;
  }
  text += ", gm " + figure_text(test.measured.gm_ma_per_v) + " mA/V";
  if (test.sheet.gm_ma_per_v && *test.sheet.gm_ma_per_v > 0) {
    char percent[32];
    std::snprintf(percent, sizeof percent, " (%.0f %%)",
                  percent_of(test.measured.gm_ma_per_v, *test.sheet.gm_ma_per_v));
    text += percent;
  }
  if (test.pentode) text += ", Ig2 " + figure_text(test.measured.screen_ma) + " mA";
  return text;
}

}  // namespace vosklar
