#include "app/paths.hpp"

#include "analysis/spice_model.hpp"
#include "app/modes.hpp"
#include "inventory/address.hpp"
#include "log/log_format.hpp"

namespace vosklar {

namespace {

std::string shown(const NamedPath& named) {
  return named.option.empty() ? named.path : named.option + " " + named.path;
}

// An SVG picture begins with its XML declaration or its svg element, after blanks.
bool is_svg(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  return text.starts_with("<?xml") ? text.substr(0, 4096).find("<svg") != std::string_view::npos
                                   : text.starts_with("<svg");
}

// What an output that is there already holds, when the run may not replace it: "a vosklar log,
// not an SVG picture"; empty when it is of the output's own kind, or empty.
std::string other_kind(const std::string& text, OutputKind kind) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return {};
  const bool svg = is_svg(text);
  const bool model = !svg && read_spice_law(text).error.empty();
  if ((kind == OutputKind::picture && svg) || (kind == OutputKind::model && model)) return {};
  const char* wanted = kind == OutputKind::picture ? "an SVG picture" : "a SPICE model";
  const char* held = is_log_header(text.substr(0, text.find('\n'))) ? "a vosklar log, "
                     : svg                                          ? "an SVG picture, "
                     : model                                        ? "a SPICE model, "
                                                                    : "";
  return std::string(held) + "not " + wanted + "; name a new file, or " +
         (kind == OutputKind::picture ? "a picture" : "a model") + " to replace";
}

// An output replaces only a file of its own kind.
std::string kind_refusal(const NamedPath& named) {
  if (named.use != FileUse::output || named.kind == OutputKind::none) return {};
  const InputText there = read_input(named.path);
  if (there.missing) return {};
  if (!there.error.empty()) return there.error;
  const std::string other = other_kind(there.text, named.kind);
  return other.empty() ? std::string() : named.path + ": " + other;
}

}  // namespace

std::vector<NamedPath> named_paths(const ConsoleOptions& o) {
  const unsigned files = asked_mode(o).files;
  const auto touches = [files](unsigned file) { return (files & file) != 0; };
  std::vector<NamedPath> paths;
  if (touches(mode_file::log_operands))
    for (const std::string& log : o.logs) paths.push_back({"", log, FileUse::input});
  if (touches(mode_file::log_and_trace)) {
    if (!o.log_path.empty()) paths.push_back({"--log", o.log_path, FileUse::appended});
    if (!o.trace_path.empty()) paths.push_back({"--trace", o.trace_path, FileUse::appended});
  }
  // An inventory file is written a transaction at a time, never made anew: no other file of
  // the run may be it.
  if (touches(mode_file::inventory) && !o.inventory.empty() && !is_server_address(o.inventory))
    paths.push_back({"--inventory", o.inventory, FileUse::appended});
  if (touches(mode_file::fitted_log) && !o.fit_log.empty())
    paths.push_back({"--fit", o.fit_log, FileUse::input});
  if (touches(mode_file::model) && !o.model_path.empty())
    paths.push_back({"--model", o.model_path, FileUse::input});
  if (touches(mode_file::profile) && !o.profile_path.empty())
    paths.push_back({"--tester-profile", o.profile_path, FileUse::input});
  if (touches(mode_file::plot) && !o.plot_path.empty())
    paths.push_back({"--plot", o.plot_path, FileUse::output, OutputKind::picture});
  if (touches(mode_file::spice) && !o.spice_path.empty())
    paths.push_back({"--spice", o.spice_path, FileUse::output, OutputKind::model});
  return paths;
}

std::string paths_refusal(const std::vector<NamedPath>& paths) {
  for (const NamedPath& named : paths) {
    const std::string refusal = path_refusal(named.path, named.use);
    if (!refusal.empty()) return named.option.empty() ? refusal : named.option + " " + refusal;
  }
  // Two inputs may well be one file (a sweep compared with itself); anything written may not
  // be any other file of the run.
  for (std::size_t later = 1; later < paths.size(); ++later) {
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const NamedPath& a = paths[earlier];
      const NamedPath& b = paths[later];
      if (a.use == FileUse::input && b.use == FileUse::input) continue;
      if (same_file(a.path, b.path))
        return shown(b) + " is the same file as " + shown(a) + "; name another file" +
               (b.option.empty() ? std::string() : " for " + b.option);
    }
  }
  for (const NamedPath& named : paths)
    if (const std::string refusal = kind_refusal(named); !refusal.empty())
      return named.option + " " + refusal;
  return {};
}

}  // namespace vosklar
