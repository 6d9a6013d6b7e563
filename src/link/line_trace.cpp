#include "link/line_trace.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "base/key_code.hpp"

namespace vosklar {

// The disk sync of the trace, on a thread of its own: a line is handed to the system at once,
// and the thread syncs whatever came since its last sync, so that the line in hand never waits
// for the disk.
struct TraceSync {
  std::mutex mutex;
  std::condition_variable wake;
  bool dirty = false;
  bool stop = false;
  int refused = 0;  // syncs the disk refused
  int error = 0;    // errno of the last one
  std::thread thread;

  void run(int fd, int (*sync)(int)) {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return dirty || stop; });
      if (!dirty) return;
      dirty = false;
      lock.unlock();
      const bool synced = sync(fd) == 0;
      const int why = errno;
      lock.lock();
      if (!synced) {
        ++refused;
        error = why;
      }
    }
  }
};

namespace {

struct KeyName {
  std::int16_t code;
  const char* name;
};

// The keys the program acts on, by the names on the keyboard; any other key shows its code.
constexpr std::array<KeyName, 16> key_names{{
    {key::ctrl_c, "Ctrl+C"},
    {key::backspace, "Backspace"},
    {key::enter, "Enter"},
    {key::escape, "Esc"},
    {key::f1, "F1"},
    {key::f2, "F2"},
    {key::f3, "F3"},
    {key::f4, "F4"},
    {key::f5, "F5"},
    {key::f6, "F6"},
    {key::f7, "F7"},
    {key::f8, "F8"},
    {key::f9, "F9"},
    {key::f10, "F10"},
    {key::f11, "F11"},
    {key::f12, "F12"},
}};

// Syncs the disk refused so far, and the errno of the last.
std::pair<int, int> refused_syncs(const LineTrace& trace) {
  if (!trace.sync) return {0, 0};
  const std::lock_guard lock(trace.sync->mutex);
  return {trace.sync->refused, trace.sync->error};
}

bool anything_lost(const LineTrace& trace) {
  return trace.file.lost > 0 || refused_syncs(trace).first > 0;
}

void put_line(LineTrace* trace, std::string_view text, std::int64_t at_us = -1) {
  if (trace == nullptr || !trace->is_open()) return;
  const std::int64_t us = at_us >= 0 ? at_us : trace_now(trace);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%lld.%06lld ", static_cast<long long>(us / 1'000'000),
                static_cast<long long>(us % 1'000'000));
  const bool lost_before = anything_lost(*trace);
  append_line(trace->file, std::string(stamp) + std::string(text), false);
  if (trace->sync) {
    const std::lock_guard lock(trace->sync->mutex);
    trace->sync->dirty = true;
    trace->sync->wake.notify_one();
  }
  if (!lost_before && trace->events && trace->events->trace_lost && anything_lost(*trace))
    trace->events->trace_lost(lost_trace_text(*trace), trace->events->context);
}

// Every line of a trace begins with its time stamp, seconds with six decimals and a blank:
// "5041.263727 tx 30 '0'".
bool is_trace_line(std::string_view line) {
  const std::size_t point = line.find('.');
  if (point == 0 || point == std::string_view::npos || line.size() < point + 8) return false;
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(line.substr(0, point)) && digits(line.substr(point + 1, 6)) &&
         line[point + 7] == ' ';
}

}  // namespace

std::string traced_byte(std::uint8_t byte, std::string_view (*glyph)(std::uint8_t)) {
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(byte));
  std::string text = hex;
  if (glyph != nullptr && byte != 0 && byte != ' ')
    text += " '" + std::string(glyph(byte)) + "'";
  else if (byte >= 0x20 && byte < 0x7F)
    text += " '" + std::string(1, static_cast<char>(byte)) + "'";
  return text;
}

LineTrace::LineTrace() = default;
LineTrace::~LineTrace() { close_trace(*this); }

std::string open_trace(LineTrace& trace, const std::string& path, Clock& clock) {
  close_trace(trace);
  if (std::string refusal = open_appended(trace.file, path); !refusal.empty()) return refusal;
  // A trace goes on only after a trace: its lines appended to a log, say, would cut the log's
  // table short for every reader of it.
  if (const std::string first = first_line(trace.file);
      first.find_first_not_of(" \t\r") != std::string::npos && !is_trace_line(first)) {
    close_appended(trace.file);
    return path +
           ": not a trace (its first line is no trace's line); name a new file or an earlier "
           "trace";
  }
  trace.clock = &clock;
  trace.sync = std::make_unique<TraceSync>();
  // Signals meant for the program stay with its own thread, which waits for them: the syncing
  // thread is made with all of them blocked, and keeps them so.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  trace.sync->thread =
      std::thread(&TraceSync::run, trace.sync.get(), trace.file.fd, trace.file.sync);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return {};
}

void close_trace(LineTrace& trace) {
  if (trace.sync && trace.sync->thread.joinable()) {
    {
      const std::lock_guard lock(trace.sync->mutex);
      trace.sync->stop = true;
      trace.sync->wake.notify_one();
    }
    trace.sync->thread.join();  // after the last sync: what was written is on the disk
  }
  close_appended(trace.file);
}

std::string lost_trace_text(const LineTrace& trace) {
  const int lost = trace.file.lost;
  if (lost > 0)
    return std::to_string(lost) + (lost == 1 ? " line" : " lines") +
           " could not be written to the trace " + trace.file.path + ": " +
           std::strerror(trace.file.last_error);
  const auto [refused, error] = refused_syncs(trace);
  if (refused > 0)
    return "the trace " + trace.file.path +
           " could not be synced to the disk: " + std::strerror(error);
  return {};
}

std::int64_t trace_now(const LineTrace* trace) {
  return trace != nullptr && trace->is_open() && trace->clock != nullptr ? trace->clock->now_us()
                                                                         : 0;
}

void trace_sent(LineTrace* trace, std::uint8_t byte, std::int64_t at_us) {
  if (trace != nullptr && trace->is_open())
    put_line(trace, "tx " + traced_byte(byte, trace->glyph), at_us);
}

void trace_received(LineTrace* trace, const std::uint8_t* bytes, std::size_t count) {
  if (trace == nullptr || !trace->is_open()) return;
  for (std::size_t i = 0; i < count; ++i)
    put_line(trace, "rx " + traced_byte(bytes[i], trace->glyph));
}

void trace_key(LineTrace* trace, std::int16_t key) {
  if (trace == nullptr || !trace->is_open() || key == 0) return;
  std::string text = "key " + std::to_string(key);
  for (const KeyName& named : key_names)
    if (named.code == key) text += std::string(" ") + named.name;
  if (key > ' ' && key < 0x7F) text += std::string(" '") + static_cast<char>(key) + "'";
  put_line(trace, text);
}

void trace_lines(LineTrace* trace, ModemLines lines) {
  put_line(trace, std::string("lines CTS ") + (lines.cts ? "high" : "low") + " DSR " +
                      (lines.dsr ? "high" : "low"));
}

void trace_fault(LineTrace* trace, std::string_view message, std::string_view detail) {
  std::string text = "fault " + std::string(message);
  if (!detail.empty()) text += ": " + std::string(detail);
  put_line(trace, text);
}

void trace_note(LineTrace* trace, std::string_view text) { put_line(trace, text); }

}  // namespace vosklar
