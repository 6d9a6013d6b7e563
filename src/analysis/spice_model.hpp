#pragma once
#include <string>
#include <string_view>

#include "base/valve_law.hpp"

namespace vosklar {

// What the comment at the top of a model names.
struct SpiceNotes {
  std::string valve;   // the valve type, or empty
  std::string label;   // a serial number or socket position, or empty
  std::string date;    // YYYY-MM-DD of the measurement
  std::string source;  // the log it was fitted to
  double rms_percent = 0;
};

// The subcircuit's name: the valve's in upper case, letters, digits and "_" only, led by a
// letter ("VALVE" when there is none), as every SPICE reads a name.
std::string spice_name(const std::string& valve);

// The law as a SPICE subcircuit in the common behavioural form: a triode with nodes P G K, a
// pentode P G2 G K; one source computes the space charge from the node voltages, one current
// source from anode to cathode (and one from screen to cathode) gives the currents, the law
// written out with its parameters. Read by ngspice, LTspice and PSpice alike.
std::string spice_subcircuit(const ValveLaw& law, const SpiceNotes& notes);

// A model read back from a SPICE file: the law of its first subcircuit in Koren's form (MU,
// EX, KP, KVB, KG1 and a pentode's KG2 among its PARAMS, perveances per ampere; three nodes
// a triode, four a pentode), or what is wrong with it.
struct SpiceReading {
  ValveLaw law;
  std::string name;
  std::string error;
};
SpiceReading read_spice_law(std::string_view text);

}  // namespace vosklar
