#include "tester/valve_model.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/converter.hpp"
#include "base/valve_names.hpp"

namespace vosklar {

namespace {

// The current-sense resistors in the anode and screen leads, in kilohms, so that mA times
// kilohms gives volts: the pins sit that far below their supplies.
constexpr double anode_sense_kohm = anode_sense_ohms / 1000.0;
constexpr double screen_sense_kohm = 0.01;

struct ValveData {
  std::string_view name;  // as in the table of valve names, which knows its other numbers
  ValveKind kind;
  double mu;
  double ex;
  double kp;  // where to start the search for the one that meets the sheet's gm
  double kvb;
  double heater_volts;
  OperatingPoint typical;
  double gm;  // the sheet's at the typical point, mA/V
};

using K = ValveKind;

// mu, ex and kvb after Koren's published fits where there is one, otherwise chosen to match the
// data sheet's mu and cut-off. kp is then found so that at the sheet's point the valve has the
// sheet's gm: the published fits follow a whole family and miss the one point a tester holds a
// valve to by up to a third (Koren's 12AX7 with its kg1 set for RCA's 1.2 mA at 250 V and -2 V
// has gm 2.1 mA/V there, where RCA's sheet gives 1.6). A triode's rp then comes within a fifth
// of its sheet's: with an exponent of 1 or more this law cannot give a 12AX7's sheet Ia, gm and
// rp at once (at 82 % of its rp the 12AX7 is the farthest). The 6550's mu lies above its fit's 7.9:
// a 1.35 power law with 7.9 cannot give the sheet's 11 mA/V at its 140 mA. The typical points are
// the makers' class A figures (Philips/Mullard for the E-types, RCA, GE and Tung-Sol for the
// American numbers), the same as the console's valve list gives. Heaters are modelled at 6.3 V: the
// 12-volt twin triodes are wired with their halves in parallel.
constexpr ValveData valve_data[] = {
    // Output pentodes and beam tetrodes.
    {"EL34", K::pentode, 11.0, 1.35, 60, 24, 6.3, {250, 250, -13.5, 100, 14.9}, 11},
    {"6L6GC", K::pentode, 8.7, 1.35, 48, 12, 6.3, {250, 250, -14, 72, 5.0}, 6},
    {"EL84", K::pentode, 19.5, 1.35, 110, 20, 6.3, {250, 250, -7.3, 48, 5.5}, 11.3},
    {"6V6GT", K::pentode, 10.0, 1.30, 50, 13, 6.3, {250, 250, -12.5, 45, 4.5}, 4.1},
    {"KT88", K::pentode, 8.8, 1.35, 32, 16, 6.3, {250, 250, -15, 140, 3.0}, 11.5},
    {"6550", K::pentode, 8.6, 1.35, 60, 24, 6.3, {250, 250, -14, 140, 12}, 11},
    {"KT66", K::pentode, 8.0, 1.35, 45, 18, 6.3, {250, 250, -15, 85, 6.3}, 7},
    // Tung-Sol's 5881, a 6L6 of its own sheet: 75 mA where the 6L6GC draws 72, its gm 6.1
    // mA/V. That sheet's screen current is not at hand: it takes the 6L6GC's share.
    {"5881", K::pentode, 8.7, 1.35, 48, 12, 6.3, {250, 250, -14, 75, 5.2}, 6.1},
    // Small-signal pentodes.
    {"EF86", K::pentode, 38, 1.35, 200, 8, 6.3, {250, 140, -2, 3.0, 0.6}, 2},
    {"6SJ7", K::pentode, 19, 1.35, 100, 8, 6.3, {250, 100, -3, 3.0, 0.8}, 1.65},
    // Small-signal triodes (one system of a twin).
    {"12AX7", K::triode, 100, 1.40, 600, 300, 6.3, {250, 0, -2, 1.2, 0}, 1.6},
    {"12AT7", K::triode, 60, 1.35, 300, 300, 6.3, {250, 0, -2, 10, 0}, 5.5},
    {"12AU7", K::triode, 17, 1.30, 300, 300, 6.3, {250, 0, -8.5, 10.5, 0}, 2.2},
    {"ECC88", K::triode, 33, 1.30, 320, 300, 6.3, {90, 0, -1.3, 15, 0}, 12.5},
    {"6SN7", K::triode, 20, 1.30, 300, 300, 6.3, {250, 0, -8, 9, 0}, 2.6},
    {"6SL7", K::triode, 70, 1.40, 450, 300, 6.3, {250, 0, -2, 2.3, 0}, 1.6},
    {"6C4", K::triode, 17, 1.30, 300, 300, 6.3, {250, 0, -8.5, 10.5, 0}, 2.2},
    {"12AY7", K::triode, 40, 1.35, 250, 300, 6.3, {250, 0, -4, 3, 0}, 1.75},
    {"12BH7", K::triode, 16.5, 1.30, 300, 300, 6.3, {250, 0, -10.5, 11.5, 0}, 3.1},
    {"5751", K::triode, 70, 1.40, 450, 300, 6.3, {250, 0, -3, 1.0, 0}, 1.2},
};

// The law's gm over its current at the point: what kp sets, whatever the perveance; its slope
// by a central difference of a hundredth of a volt.
double gm_per_ma(const ValveLaw& law, const OperatingPoint& p) {
  constexpr double h = 0.01;
  const auto drive = [&](double grid) {
    return law_drive(law, p.anode_volts, p.screen_volts, grid);
  };
  return (drive(p.grid_volts + h) - drive(p.grid_volts - h)) / (2 * h) / drive(p.grid_volts);
}
// The kp that gives the sheet's gm for its current: a softer cut-off (a smaller kp) gives less
// gm for the same current. Bisection over its logarithm, from 1 to twice the published kp: a
// sharper cut-off than that would put a corner in the curves near it for a percent of gm.
void meet_gm(ValveLaw& law, const OperatingPoint& p, double gm_per_ma_wanted) {
  double low = 0;
  double high = std::log10(2 * law.kp);
  for (int i = 0; i < 60; ++i) {
    law.kp = std::pow(10.0, (low + high) / 2);
    (gm_per_ma(law, p) < gm_per_ma_wanted ? low : high) = std::log10(law.kp);
  }
}

ValveModel fitted(const ValveData& d) {
  ValveModel v{d.name, {d.kind, d.mu, d.ex, d.kp, d.kvb}, d.heater_volts, d.typical};
  ValveLaw& law = v.law;
  const OperatingPoint& p = d.typical;
  const double wanted = d.gm / p.anode_ma;
  meet_gm(law, p, wanted);
  const double drive = law_drive(law, p.anode_volts, p.screen_volts, p.grid_volts);
  if (d.kind == ValveKind::triode) {
    law.kg1 = drive / p.anode_ma;
  } else {
    law.kg1 = drive * pentode_anode_share(law, p.anode_volts) / p.anode_ma;
    // What the screen takes besides what it catches below the knee; never less than half
    // the data sheet's screen current, so that a valve with a tiny one keeps its screen.
    const double caught = drive / law.kg1 * pentode_screen_extra(law, p.anode_volts);
    law.kg2 = drive / std::max(p.screen_ma - caught, p.screen_ma / 2);
  }
  return v;
}

const std::vector<ValveModel>& model_table() {
  static const std::vector<ValveModel> table = [] {
    std::vector<ValveModel> models;
    for (const ValveData& d : valve_data) models.push_back(fitted(d));
    return models;
  }();
  return table;
}

// The supplies' current limit: all of the current up to what they regulate, then a fold-back
// whose slope starts at 1 and bends away gently (tanh), so that a curve running into it stays
// smooth.
double limited(double cathode_ma) {
  if (cathode_ma <= supply_regulated_ma) return cathode_ma;
  const double room = supply_current_limit_ma - supply_regulated_ma;
  return supply_regulated_ma + room * std::tanh((cathode_ma - supply_regulated_ma) / room);
}

// A code beyond the full range puts out the full range.
double volts_of(std::uint16_t code, const ConverterScale& scale) {
  return std::min(code, converter_steps) * scale.volts_per_step;
}

}  // namespace

std::span<const ValveModel> valve_models() { return model_table(); }

const ValveModel* find_valve_model(std::string_view name) {
  // A grade whose sheet gives other figures than its type's has a model of its own.
  for (const ValveModel& v : model_table())
    if (same_valve(v.name, name)) return &v;
  const std::string_view type = valve_type_of(name);
  for (const ValveModel& v : model_table())
    if (same_valve_name(v.name, type)) return &v;
  return nullptr;
}

const ValveModel& default_valve_model() { return *find_valve_model(default_valve_name); }

ValveModel worn_valve(const ValveModel& valve, double percent) {
  ValveModel worn = valve;
  worn.emission = std::clamp(percent, 0.0, 100.0) / 100.0;
  return worn;
}

SupplyVolts supply_volts(const SupplyCodes& codes) {
  return {volts_of(codes.anode, converter_scales[0]), volts_of(codes.screen, converter_scales[1]),
          -volts_of(codes.grid, converter_scales[2]),
          volts_of(codes.filament, converter_scales[3])};
}

namespace {

// The cathode's temperature over its working one, with its heater at `share` of its rating:
// the heater radiates what it takes (V^2/R, as T^4) and its resistance grows with its
// temperature (about as T^1.2), so the temperature goes as the voltage to the power 2/5.2.
double cathode_temperature(double share) { return std::pow(share, 2.0 / 5.2); }

// Richardson's law over the temperature: what an oxide cathode can emit at most, as a share of
// what it can at its working temperature, about 1050 K, with a work function of about 1.1 eV
// (12.2 times its thermal energy there, 1.1 eV over k x 1050 K). At 90 % heater, 0.56.
constexpr double work_function_over_kt = 12.2;
double saturation_share(double share) {
  const double t = cathode_temperature(share);
  return t * t * std::exp(work_function_over_kt * (1.0 - 1.0 / t));
}

// What the cathode gives of the current the valve's law asks, when it could emit `reserve`
// times that: all of it with a large reserve, its saturation current with none; between
// them a soft knee.
double within_reserve(double reserve) { return 1.0 / std::sqrt(1.0 + 1.0 / (reserve * reserve)); }

// A new cathode's reserve at its working temperature over what a data sheet's point draws. A
// worn one's goes as the cube of the emission it still gives: the active layer it has lost was
// its reserve first.
constexpr double new_reserve = 5.0;

// The tester's setting of a heater's rated voltage lies up to a converter step below it: the
// share it gives is still the rated heater, whose cathode is at its working temperature.
double rated_as_set(double heater_volts) {
  const ConverterScale& scale = converter_scales[3];
  const double code = std::floor(static_cast<double>(scale.steps_per_volt) * heater_volts);
  return code * scale.volts_per_step / heater_volts;
}

}  // namespace

double heater_emission(double filament_volts, double heater_volts, double emission) {
  const double share = filament_volts / heater_volts;
  if (!(share > 0) || emission <= 0) return 0;
  // From the tester's setting of the rated voltage up, the currents follow the heater's share,
  // capped at the rating (a hotter cathode gives no more): the valves meet their sheets so.
  const double rated = rated_as_set(heater_volts);
  if (share >= rated) return std::min(share, 1.0) * emission;
  // Below it, the cathode cools and gives what its reserve allows.
  const double reserve = new_reserve * emission * emission * emission;
  return rated * emission * within_reserve(reserve * saturation_share(share / rated)) /
         within_reserve(reserve);
}

ValveCurrents valve_currents(const ValveModel& v, const SupplyVolts& volts) {
  // A cathode below its working temperature gives off less, a hotter one no more.
  const double emission = heater_emission(volts.filament, v.heater_volts, v.emission);
  if (emission <= 0) return {};
  const LawCurrents law = law_currents(v.law, volts.anode, volts.screen, volts.grid);
  const double anode = law.anode_ma;
  const double screen = law.screen_ma;
  const double cathode = (anode + screen) * emission;
  if (cathode <= 0) return {};
  const double scale = limited(cathode) / (anode + screen);
  return {anode * scale, screen * scale, limited(cathode)};
}

ReadingNoise::ReadingNoise(double percent, std::uint32_t seed)
    : percent_(percent), engine_(seed), normal_(0.0, 1.0) {}

double ReadingNoise::scattered(double value) {
  if (percent_ <= 0) return value;
  return value * (1.0 + percent_ / 100.0 * normal_(engine_));
}

TesterProfile erred_profile(const TesterProfile& profile, double percent) {
  TesterProfile erred = profile;
  for (std::size_t j = 0; j < reading_count; ++j) {
    FieldScale& field = erred.fields[j];
    field.offset_steps += field_error_steps;
    if (reading_name(static_cast<Reading>(j)).ends_with("_ma"))
      field.per_step /= 1.0 + percent / 100.0;  // each step worth less: more steps read
  }
  return erred;
}

// A resistor across the anode supply, through the anode's sense resistor: V/R within the
// supplies' current limit, which pulls the supply down as it does for a valve.
ValveCurrents resistor_currents(double ohms, double supply_volts) {
  const double kohm = ohms / 1000.0;
  const double cathode = limited(supply_volts / (kohm + anode_sense_kohm));
  return {cathode, 0.0, cathode};
}

Readings measure(const SupplyState& state, const ValveModel& valve, ReadingNoise* noise,
                 const TesterProfile& profile, std::optional<double> resistor_ohms) {
  const SupplyVolts set = supply_volts(state.codes);
  SupplyVolts out;
  if (state.high_voltage_on) {
    out.anode = set.anode;
    out.screen = set.screen;
  }
  // The bias comes up with any other supply: a valve never sees high voltage without it.
  if (state.high_voltage_on || state.filament_on) out.grid = set.grid;
  if (state.filament_on) out.filament = set.filament;

  ValveCurrents current;
  if (state.high_voltage_on && resistor_ohms) {
    current = resistor_currents(*resistor_ohms, out.anode);
    // Held at the limit, the supply gives only what the resistor and the sense take at it.
    out.anode =
        std::min(out.anode, current.anode_ma * (*resistor_ohms / 1000.0 + anode_sense_kohm));
  } else if (state.high_voltage_on) {
    current = valve_currents(valve, out);
  }
  const double anode_pin = std::max(out.anode - current.anode_ma * anode_sense_kohm, 0.0);
  const double screen_pin = std::max(out.screen - current.screen_ma * screen_sense_kohm, 0.0);
  // Both cathode ranges read the one current through the same sense resistor.
  double read_cathode = current.cathode_ma;
  double read_screen = current.screen_ma;
  if (noise) {
    read_cathode = noise->scattered(read_cathode);
    read_screen = noise->scattered(read_screen);
  }
  const auto field = [&](Reading reading, double value) {
    return field_raw(profile, reading, value);
  };
  return {
      field(Reading::anode1_v, out.anode),        field(Reading::anode2_v, anode_pin),
      field(Reading::screen1_v, out.screen),      field(Reading::screen2_v, screen_pin),
      field(Reading::screen_ma, read_screen),     field(Reading::cathode1x_ma, read_cathode),
      field(Reading::cathode5x_ma, read_cathode), field(Reading::negative_v, out.grid),
  };
}

}  // namespace vosklar
