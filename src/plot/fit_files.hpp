#pragma once
#include <optional>
#include <string>

#include "analysis/fit_family.hpp"
#include "analysis/model_fit.hpp"
#include "plan/valve_list.hpp"
#include "plot/design_plot.hpp"

namespace vosklar {

// vosklar --fit LOG [--spice FILE]: what to fit and where the model goes.
struct FitRequest {
  std::string log_path;
  std::string spice_path;     // empty: no SPICE model written
  std::string valve;          // the valve's type, for the start and the model's name
  std::string plot_path;      // empty: no picture; else the family and the model
  DesignRequest design;       // what else the picture shows; its max_watts also leaves the points
                              // beyond it out
  Capacitances capacitances;  // the valve list's, for the model
};

struct FitOutcome {
  std::string text;   // what to print: the law, its error, the points left out
  std::string error;  // why there is no model, or why it was not written
  // 0: fitted (and written); 1: the family has no fit; 2: the log or the model file failed.
  int status = 0;
  FitFamily family;
  ModelFit fit;
  std::string date;  // of the log's first measurement
};

// Reads the log, fits the law to its family and writes the model when asked.
// The log's fields are worth what `profile` says.
FitOutcome fit_log_file(const FitRequest& request, const TesterProfile& profile);

// The valve a log names (its first record's), or an empty text when it names none or cannot be
// read: the valve --plot and --fit take when the command line names none.
std::string logged_valve(const std::string& log_path, const TesterProfile& profile);

// --model FILE: the law of the SPICE file's subcircuit into the design, named for the legend;
// an empty text, or what is wrong with the file.
std::string read_model_file(const std::string& path, DesignRequest& design);

// vosklar --plot FILE.svg LOG.csv: the designer's picture of the log. An empty text, or what
// went wrong.
std::string plot_design_file(const std::string& log_path, const std::string& svg_path,
                             const std::string& valve, const DesignRequest& design,
                             const TesterProfile& profile);

// What --plot says of a log whose grid readings are more than a step off the grid voltage set
// (its curves stand at the voltage set): one line, or an empty text.
std::string grid_warning(const std::string& log_path, const TesterProfile& profile);

// The lines --fit prints for a fit of `family` from the log `source`.
std::string format_fit(const std::string& source, const std::string& valve, const FitFamily& family,
                       const ModelFit& fit);

}  // namespace vosklar
