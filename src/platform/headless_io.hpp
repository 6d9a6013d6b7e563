#pragma once
#include <string>
#include <string_view>

#include "platform/signalled_io.hpp"

namespace vosklar {

// A run with no terminal, a sweep started from a script: no keys, nothing drawn, the status
// line written as progress lines on standard error, the fault report on standard output, and
// the terminating signals acted on at the next wait as on a terminal.
class HeadlessIo : public SignalledIo {
 public:
  HeadlessIo();

  // The signal handlers in place; nothing is written.
  void take_over() { signals_.take_over(); }
  void give_back();

  KeyCode read_key() override { return key::none; }
  void flush_keys() override {}
  void show(const Console&) override {}
  void wait(const Console&, const SerialPort* port, int timeout_ms) override {
    wait_unshown(port, timeout_ms);
  }
  void wait_unshown(const SerialPort* port, int timeout_ms) override;
  void set_status(std::string_view text) override;
  std::string_view status() const override { return status_; }
  void write_plain(std::string_view text) override;
  bool redirected() const override { return true; }

 private:
  void on_wake(bool woken) override { check_signals(woken); }
  // Empties the self-pipe when a wait saw it `woken`, stops on SIGTSTP as the system would,
  // and throws Signalled if a terminating signal came.
  void check_signals(bool woken);

  std::string status_;
  bool progress_on_terminal_ = false;  // standard error is a terminal: one line, rewritten
  bool line_open_ = false;
};

}  // namespace vosklar
