#pragma once
#include <string>
#include <vector>

#include "app/options.hpp"
#include "base/files.hpp"

namespace vosklar {

// What a whole-written output holds: a file that is there already is replaced only when it
// holds the same (or nothing), never a log or anything else the run was not asked to replace.
enum class OutputKind { none, picture, model };

// A path the command line names, with the option that named it and what the run will do to it.
struct NamedPath {
  std::string option;  // "--log", "--plot"; empty for a log named as an argument
  std::string path;
  FileUse use = FileUse::input;
  OutputKind kind = OutputKind::none;  // for an output
};

// The paths the mode the options ask for will touch (its row says which): the logs it draws or
// compares, the log and the trace it appends to, the picture it writes. Paths of options the run
// has no use for are left out.
std::vector<NamedPath> named_paths(const ConsoleOptions& options);

// What is wrong with the paths, for the operator, before anything is opened or sent: each held
// to the rules of its use, and no file named twice where one would destroy the other (a picture
// over the log it draws, the trace into the log), and no output over a file of another kind.
// Empty when they will do.
std::string paths_refusal(const std::vector<NamedPath>& paths);

}  // namespace vosklar
