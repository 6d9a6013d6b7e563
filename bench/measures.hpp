#pragma once
// What the whole-program benchmarks read off a running program and its output.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "e2e/harness.hpp"

namespace vosklar::bench {

using e2e::Clock;
using e2e::TimePoint;
using std::chrono::milliseconds;

double ms_between(TimePoint from, TimePoint to);

// The characters a stretch of terminal output puts on the screen: what is left once the
// escape sequences and control characters are taken out, a UTF-8 sequence counting once.
std::size_t glyphs_in(std::string_view output);

// The processor time a running process has used, in nanoseconds: the scheduler's own count
// where the kernel gives it, else user plus system time in clock ticks.
std::int64_t cpu_time_ns(pid_t pid);
// A "Name:  value kB" line of /proc/<pid>/status, in kB; -1 when there is none.
long status_kb(pid_t pid, std::string_view name);

}  // namespace vosklar::bench
