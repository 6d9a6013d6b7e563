#pragma once
// What every target does when the code under test breaks a promise: say which one and trap, so
// that libFuzzer keeps the input that showed it.
#include <cstdio>

namespace vosklar::fuzz {

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  __builtin_trap();
}

}  // namespace vosklar::fuzz
