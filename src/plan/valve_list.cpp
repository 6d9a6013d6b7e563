#include "plan/valve_list.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/text_file.hpp"
#include "base/valve_names.hpp"
#include "base/words.hpp"
#include "plan/sweep_plan.hpp"
#include "setpoints/number_reader.hpp"
#include "setpoints/supply_values.hpp"

namespace vosklar {

namespace {

// A figure of the data sheet a word names by its prefix: "gm=1.6" a transconductance, "ccg=1.6"
// a capacitance; none when the word names no figure of `figures`.
template <typename Sheet>
struct Figure {
  std::string_view prefix;
  std::optional<float> Sheet::*figure;
};
template <typename Sheet, std::size_t count>
std::optional<float>* figure_of(Sheet& sheet, const std::array<Figure<Sheet>, count>& figures,
                                std::string_view word) {
  for (const Figure<Sheet>& f : figures)
    if (word.starts_with(f.prefix)) return &(sheet.*f.figure);
  return nullptr;
}
constexpr std::array<Figure<SheetFigures>, 5> sheet_figures{{{"ia=", &SheetFigures::anode_ma},
                                                             {"gm=", &SheetFigures::gm_ma_per_v},
                                                             {"mu=", &SheetFigures::mu},
                                                             {"rp=", &SheetFigures::rp_kohm},
                                                             {"ig2=", &SheetFigures::screen_ma}}};
constexpr std::array<Figure<Capacitances>, 3> capacitance_figures{
    {{"ccg=", &Capacitances::grid_cathode_pf},
     {"cgp=", &Capacitances::grid_anode_pf},
     {"ccp=", &Capacitances::anode_cathode_pf}}};

// The limits of the data sheet a line may give, each as KEY=NUMBER above 0.
struct LimitFigure {
  std::string_view key;
  std::string_view what;
  std::optional<float> ValveLimits::*field;
};
constexpr std::array<LimitFigure, 3> limit_figures{{
    {"max-anode=", "a voltage", &ValveLimits::anode_volts},
    {"max-screen=", "a voltage", &ValveLimits::screen_volts},
    {"screen-watts=", "a dissipation in watts", &ValveLimits::screen_watts},
}};

std::optional<float> positive_number(std::string_view text) {
  const NumberReading number = read_number_text(text);
  if (number.refusal != NumberRefusal::none || !(number.value > 0.0f)) return std::nullopt;
  return number.value;
}

// heater=6.3, or heater=6.3/12.6 for a heater with a centre tap.
std::string read_heater(std::string_view text, ValvePreset& valve) {
  std::string refusal = valve.name + " heater: not a voltage, or two with a / between them";
  valve.limits.heater_volts.clear();
  for (;;) {
    const std::size_t slash = text.find('/');
    const std::optional<float> volts = positive_number(text.substr(0, slash));
    if (!volts) return refusal;
    valve.limits.heater_volts.push_back(*volts);
    if (slash == std::string_view::npos) break;
    text = text.substr(slash + 1);
  }
  if (valve.limits.heater_volts.size() > 2) return refusal;
  return {};
}

// A limit word such as "max-anode=300": its error, empty when good; false when it is none.
bool read_limit(std::string_view word, ValvePreset& valve, std::string& error) {
  if (word.starts_with("heater=")) {
    error = read_heater(word.substr(7), valve);
    return true;
  }
  for (const LimitFigure& figure : limit_figures) {
    if (!word.starts_with(figure.key)) continue;
    const std::optional<float> number = positive_number(word.substr(figure.key.size()));
    if (!number)
      error = valve.name + " " + std::string(figure.key.substr(0, figure.key.size() - 1)) +
              ": not " + std::string(figure.what);
    valve.limits.*figure.field = number;
    return true;
  }
  return false;
}

std::string heater_text(const std::vector<float>& volts) {
  std::string text;
  for (const float v : volts) text += (text.empty() ? "" : " or ") + volts_text(v);
  return text + " V";
}

// A line: NAME ANODE SCREEN GRID FILAMENT [sweep=PLAN] [max-watts=W] [ia=MA] [gm=MA/V] [mu=N]
// [rp=KOHM] [ig2=MA] [max-anode=V] [max-screen=V] [screen-watts=W] [heater=V[/V]]
// [ccg=PF cgp=PF ccp=PF]; empty text when good.
std::string read_valve_line(std::string_view line, ValvePreset& valve) {
  const std::vector<std::string_view> words = words_of(line);
  if (words.size() < 5)
    return "a valve needs a name and four volts (anode, screen, grid, filament)";
  valve.name = std::string(words[0]);
  // The name is a cell of the log's CSV, and a line on a terminal.
  if (valve.name.find_first_of(",\"") != std::string::npos)
    return "\"" + valve.name + "\": a valve's name holds no comma or quote";
  if (has_control(valve.name))
    return "\"" + printable(valve.name) + "\": a valve's name holds no control character";
  for (Supply supply : all_supplies) {
    const auto index = static_cast<std::size_t>(supply);
    const SupplyValue value = read_supply_value(supply, words[1 + index]);
    if (!value.error.empty())
      return valve.name + " " + std::string(supply_name(supply)) + " " +
             std::string(words[1 + index]) + ": " + value.error;
    valve.volts[index] = value.volts;
  }
  for (std::size_t i = 5; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word.starts_with("sweep=")) {
      valve.sweep = std::string(word.substr(6));
      if (const SweepPlanReading plan = parse_sweep_plan(valve.sweep); !plan.error.empty())
        return valve.name + " sweep: " + plan.error;
    } else if (word.starts_with("max-watts=")) {
      const NumberReading watts = read_number_text(word.substr(10));
      if (watts.refusal != NumberRefusal::none || !(watts.value > 0.0f))
        return valve.name + " max-watts: not a dissipation in watts";
      valve.max_watts = watts.value;
    } else if (std::optional<float>* figure = figure_of(valve.sheet, sheet_figures, word)) {
      const std::string_view name = word.substr(0, word.find('='));
      const NumberReading number = read_number_text(word.substr(name.size() + 1));
      if (number.refusal != NumberRefusal::none || !(number.value > 0.0f))
        return valve.name + " " + std::string(name) + ": not a figure above 0";
      *figure = number.value;
    } else if (std::optional<float>* pf =
                   figure_of(valve.capacitances, capacitance_figures, word)) {
      const std::string_view name = word.substr(0, word.find('='));
      *pf = positive_number(word.substr(name.size() + 1));
      if (!*pf) return valve.name + " " + std::string(name) + ": not a capacitance in pF above 0";
    } else if (std::string error; read_limit(word, valve, error)) {
      if (!error.empty()) return error;
    } else {
      return valve.name + ": \"" + std::string(word) +
             "\" is none of sweep=PLAN, max-watts=W, ia=MA, gm=MA/V, mu=N, rp=KOHM, ig2=MA, "
             "max-anode=V, max-screen=V, screen-watts=W, heater=V, ccg=PF, cgp=PF, ccp=PF";
    }
  }
  return {};
}

}  // namespace

std::string read_valve_file(std::string_view text, std::string_view file_name, ValveList& valves) {
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    std::string_view line = take_line(text);
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos)
      line = line.substr(0, hash);
    if (words_of(line).empty()) continue;

    ValvePreset valve;
    const std::string where = std::string(file_name) + ":" + std::to_string(line_number);
    if (std::string error = read_valve_line(line, valve); !error.empty())
      return where + ": " + error;
    valve.origin = where;
    bool replaced = false;
    for (ValvePreset& known : valves) {
      if (same_valve_name(known.name, valve.name)) {
        known = valve;
        replaced = true;
      }
    }
    if (!replaced) valves.push_back(std::move(valve));
  }
  return {};
}

std::string beyond_limits(const ValvePreset& valve, const std::array<float, 4>& volts) {
  const ValveLimits& limits = valve.limits;
  const auto over = [&](const char* what, float value, float limit) {
    return std::string(what) + " " + volts_text(value) + " V is over the " + valve.name +
           "'s maximum " + what + " voltage, " + volts_text(limit) + " V";
  };
  if (limits.anode_volts && volts[0] > *limits.anode_volts)
    return over("anode", volts[0], *limits.anode_volts);
  if (limits.screen_volts && volts[1] > *limits.screen_volts)
    return over("screen", volts[1], *limits.screen_volts);
  const float heater = volts[3];
  const auto at_its_voltage = [heater](float own) {
    return heater >= own * (1 - heater_tolerance) && heater <= own * (1 + heater_tolerance);
  };
  if (!limits.heater_volts.empty() &&
      std::none_of(limits.heater_volts.begin(), limits.heater_volts.end(), at_its_voltage))
    return "filament " + volts_text(heater) + " V is more than 10 % off the " + valve.name +
           "'s heater, " + heater_text(limits.heater_volts);
  return {};
}

std::optional<ForetoldCurrents> foretold_currents(const ValvePreset& valve,
                                                  const std::array<float, 4>& volts) {
  const SheetFigures& sheet = valve.sheet;
  if (!sheet.anode_ma || !sheet.gm_ma_per_v) return std::nullopt;
  // Space charge: I = k * drive^1.5, where drive = Vg + Vc / mu for the voltage Vc that pulls
  // the charge off the cathode, the anode's or a pentode's screen's; gm = 1.5 * I / drive.
  const bool pentode = valve.volts[1] > 0;
  const std::size_t pulling = pentode ? 1 : 0;
  const double drive_at_point = 1.5 * *sheet.anode_ma / *sheet.gm_ma_per_v;
  const double bias_at_point = valve.volts[2];
  const double mu = valve.volts[pulling] / (drive_at_point - bias_at_point);
  double drive = drive_at_point + (volts[2] - bias_at_point);
  if (mu > 0) drive += (volts[pulling] - valve.volts[pulling]) / mu;
  const double share = drive > 0 ? std::pow(drive / drive_at_point, 1.5) : 0.0;
  ForetoldCurrents currents;
  // A pentode's anode takes a little more as it rises, by its rp; what a lowered anode gives
  // up is counted on the screen as well, which catches some of it.
  const double anode_gain =
      pentode && sheet.rp_kohm ? (volts[0] - valve.volts[0]) / *sheet.rp_kohm : 0.0;
  currents.anode_ma = share * std::max(*sheet.anode_ma + anode_gain, 0.0);
  if (pentode && sheet.screen_ma)
    currents.screen_ma = share * (*sheet.screen_ma + std::max(-anode_gain, 0.0));
  return currents;
}

std::string beyond_dissipation(const ValvePreset& valve, const std::array<float, 4>& volts) {
  const std::optional<float>& anode_limit = valve.max_watts;
  const std::optional<float>& screen_limit = valve.limits.screen_watts;
  if (!anode_limit && !screen_limit) return {};
  const std::optional<ForetoldCurrents> currents = foretold_currents(valve, volts);
  std::string point = "point anode " + volts_text(volts[0]) + " V, ";
  if (volts[1] > 0) point += "screen " + volts_text(volts[1]) + " V, ";
  point += "grid " + volts_text(volts[2]) + " V";
  if (!currents)
    return point + " is held against no maximum dissipation: the " + valve.name +
           "'s data sheet Ia and gm, which foretell its current, are not in the valve list";
  // The sheet's own point at its full rating is within it: a rounding is no excess.
  const auto over = [](double watts, float limit) { return watts > limit * (1 + 1e-4); };
  const auto say = [&](const char* electrode, double ma, double watts, float limit) {
    char figures[160];
    std::snprintf(figures, sizeof figures,
                  "'s data sheet: %.3g W, over its maximum %s dissipation, %s W", watts, electrode,
                  volts_text(limit).c_str());
    char current[80];
    std::snprintf(current, sizeof current, " draws about %.3g mA%s by the ", ma,
                  electrode[0] == 's' ? " on its screen" : "");
    return point + current + valve.name + figures;
  };
  const double anode_watts = volts[0] * currents->anode_ma / 1000.0;
  if (anode_limit && over(anode_watts, *anode_limit))
    return say("anode", currents->anode_ma, anode_watts, *anode_limit);
  if (screen_limit && currents->screen_ma) {
    const double screen_watts = volts[1] * *currents->screen_ma / 1000.0;
    if (over(screen_watts, *screen_limit))
      return say("screen", *currents->screen_ma, screen_watts, *screen_limit);
  }
  return {};
}

const ValvePreset* find_valve(const ValveList& valves, std::string_view name) {
  for (const ValvePreset& valve : valves)
    if (same_valve_name(valve.name, name)) return &valve;
  // Under another of its numbers: the same valve, never another grade of its type, whose
  // ratings are not its own.
  for (const ValvePreset& valve : valves)
    if (same_valve(valve.name, name)) return &valve;
  return nullptr;
}

std::string other_grades(const ValveList& valves, std::string_view name) {
  const std::string_view type = valve_type_of(name);
  std::string names;
  for (const ValvePreset& valve : valves)
    if (same_valve_name(valve_type_of(valve.name), type) && !same_valve(valve.name, name))
      names += (names.empty() ? "" : ", ") + valve.name;
  return names;
}

namespace {

// `text` in a column `width` wide, on its left or its right, counted in what the terminal shows.
std::string column(const std::string& text, std::size_t width, bool left) {
  const std::size_t shown = columns_of(text);
  const std::string room(shown < width ? width - shown : 0, ' ');
  return left ? text + room : room + text;
}

}  // namespace

std::string format_valve_list(const ValveList& valves, std::string_view (*glyph)(std::uint8_t)) {
  // Each column as wide as its heading or its widest shipped value, so that a two-supply sweep
  // still ends within 80 columns. A name or a sweep from the user's file may hold any bytes: an
  // escape among them would act on the terminal, so they show as the console shows bytes.
  std::string text = "name     anode screen   grid filament max W  sweep\n";
  for (const ValvePreset& valve : valves) {
    const std::string watts = valve.max_watts ? volts_text(*valve.max_watts) : "-";
    text += column(shown_as_glyphs(valve.name, glyph), 8, true) + " " +
            column(volts_text(valve.volts[0]), 5, false) + " " +
            column(volts_text(valve.volts[1]), 6, false) + " " +
            column(volts_text(valve.volts[2]), 6, false) + " " +
            column(volts_text(valve.volts[3]), 8, false) + " " + column(watts, 5, false) + "  " +
            (valve.sweep.empty() ? std::string("-") : shown_as_glyphs(valve.sweep, glyph)) + "\n";
  }
  return text;
}

std::string format_other_valve_names(const ValveList& valves,
                                     std::string_view (*glyph)(std::uint8_t)) {
  std::vector<std::string> entries;
  auto offer = [&](std::string_view name) {
    if (name.empty()) return;
    for (const ValvePreset& valve : valves)
      if (same_valve_name(valve.name, name)) return;  // a line's own name, in the table already
    if (const ValvePreset* found = find_valve(valves, name))
      entries.push_back(std::string(name) + " (" + shown_as_glyphs(found->name, glyph) + ")");
  };
  for (const ValveNames& valve : valve_names()) {
    offer(valve.name);
    for (std::string_view other : valve.same) offer(other);
  }
  if (entries.empty()) return {};
  // A number stays on one line with the line it finds.
  constexpr std::size_t width = 80;
  const std::string indent = "  ";
  std::string text;
  std::string line = "Other numbers taken:";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string entry = entries[i] + (i + 1 < entries.size() ? "," : "");
    if (line.size() + 1 + entry.size() > width) {
      text += line + "\n";
      line = indent + entry;
    } else {
      line += " " + entry;
    }
  }
  return text + line + "\n";
}

std::string user_valve_file(const char* xdg_config_home, const char* home) {
  return user_config_file(xdg_config_home, home, "valves.txt");
}

ValveFiles load_valve_files(const std::string& shipped, const std::string& user) {
  ValveFiles files;
  const InputText shipped_text = read_input(shipped);
  if (!shipped_text.error.empty()) {
    files.error = shipped_text.error;
    return files;
  }
  files.error = read_valve_file(shipped_text.text, shipped, files.valves);
  if (!files.error.empty() || user.empty()) return files;
  // Having no file of one's own is the usual case; one that is there but is refused (a
  // directory of that name, a FIFO) or unreadable is not.
  const InputText user_text = read_input(user);
  if (user_text.missing) return files;
  files.error = !user_text.error.empty() ? user_text.error
                                         : read_valve_file(user_text.text, user, files.valves);
  return files;
}

}  // namespace vosklar
