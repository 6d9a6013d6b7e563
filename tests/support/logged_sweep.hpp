#pragma once
// Logs of the simulated tester's sweeps, as a fit or a picture reads them.
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "tester/valve_model.hpp"

namespace vosklar {

struct LoggedSweep {
  std::string text;
  std::vector<Readings> readings;  // of each point, in log order
};

// A log of the simulated tester's sweep in the oldest header a vosklar log has had: the codes
// sent and the eight fields raw, the sweep's point number last.
inline LoggedSweep logged_sweep(const ValveModel& valve, double screen,
                                std::initializer_list<double> grids, double anode_to) {
  LoggedSweep log;
  log.text =
      "anode_code,screen_code,grid_code,filament_code,raw1,raw2,raw3,raw4,raw5,raw6,raw7,raw8,"
      "point\n";
  int point = 0;
  for (double grid : grids)
    for (double anode = 20; anode <= anode_to + 1e-9; anode += 20) {
      const SupplyCodes codes{static_cast<std::uint16_t>(std::lround(anode * 2.56)),
                              static_cast<std::uint16_t>(std::lround(screen * 2.56)),
                              static_cast<std::uint16_t>(std::lround(-grid * 1024 / 35)), 358};
      const Readings r = measure({codes, true, true}, valve);
      log.readings.push_back(r);
      log.text += std::to_string(codes.anode) + "," + std::to_string(codes.screen) + "," +
                  std::to_string(codes.grid) + "," + std::to_string(codes.filament);
      for (std::int16_t field : r) log.text += "," + std::to_string(field);
      log.text += "," + std::to_string(++point) + "\n";
    }
  return log;
}

}  // namespace vosklar
