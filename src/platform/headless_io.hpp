#pragma once
#include <string>
#include <string_view>

#include "platform/terminal.hpp"

namespace vosklar {

// A run with no terminal, a sweep started from a script: no keys, nothing drawn, the status
// line written as progress lines on standard error, the fault report on standard output, and
// the terminating signals acted on at the next wait as on a terminal.
class HeadlessIo : public Io {
 public:
  HeadlessIo();

  // The signal handlers in place; nothing is written.
  void take_over() { quiet_.take_over(); }
  void give_back();

  KeyCode read_key() override { return key::none; }
  void flush_keys() override {}
  void show(const Console&) override {}
  void wait(const Console& console, const SerialPort* port, int timeout_ms) override {
    quiet_.wait(console, port, timeout_ms);
  }
  void wait_unshown(const SerialPort* port, int timeout_ms) override {
    quiet_.wait_unshown(port, timeout_ms);
  }
  void set_status(std::string_view text) override;
  std::string_view status() const override { return status_; }
  void write_plain(std::string_view text) override;
  bool redirected() const override { return true; }

  std::int64_t now_ms() override { return quiet_.now_ms(); }
  std::int64_t now_us() override { return quiet_.now_us(); }
  void sleep_ms(int ms) override { quiet_.sleep_ms(ms); }

 private:
  TerminalIo quiet_{-1, -1};  // a terminal of no keyboard and no screen: its clock and signals
  std::string status_;
  bool progress_on_terminal_ = false;  // standard error is a terminal: one line, rewritten
  bool line_open_ = false;
};

}  // namespace vosklar
