#pragma once
#include <signal.h>
#include <termios.h>

#include <string_view>

namespace vosklar {

// The program's signals, in one room. The terminating ones (SIGTERM, SIGHUP, SIGINT, SIGQUIT)
// are noted and end the program at the next wait; a resize, a stop (SIGTSTP) and a continue
// are noted for the terminal; a crash (SIGSEGV, SIGABRT ...) and std::terminate give the
// terminal and the serial ports back before the program ends as it would have. Each handler
// writes a byte to the self-pipe given, so that a wait on it is cut short. The handlers reach
// what they need without locks or allocation: one set is in place at a time.
class SignalRoom {
 public:
  SignalRoom();
  ~SignalRoom();
  SignalRoom(const SignalRoom&) = delete;
  SignalRoom& operator=(const SignalRoom&) = delete;

  // The handlers in place, every note cleared.
  void take_over();
  // The actions found before take_over back. Safe to call twice.
  void give_back();

  // The end of the self-pipe that a wait watches; -1 if there is none.
  int wake_fd() const { return wake_read_; }
  // Empties the self-pipe, when a wait saw it readable.
  void drain_wake() const;

  // The terminating signal that came (0: none), taken: it is told once.
  int take_terminating();
  // A terminating signal has come and is not yet taken.
  bool terminating() const;
  bool take_resized();
  bool take_stop();
  bool take_continued();

  // What a crash gives back on the terminal: the line settings of `termios_fd` (when
  // `saved` is given) and the bytes written to `output_fd` (-1: none) that show it as found.
  void arm_terminal(int termios_fd, const termios* saved, int output_fd, std::string_view restore);
  void disarm_terminal();

  // Stops the program here as SIGTSTP would, and returns once it is continued.
  void stop_now();

 private:
  int wake_read_ = -1;
  int wake_write_ = -1;
  bool taken_over_ = false;
};

// vosklar-tester's signals: a program with no terminal of its own to give back. SIGTERM, SIGINT
// and SIGHUP end it, noted here for its loop to end on; SIGPIPE is ignored, so that a console
// gone in the middle of a write is seen as the line's going. The three stay blocked except
// inside the wait that lets them in (`tester_wait_mask`), so that none comes between the loop's
// look and its wait and is slept through.
void catch_tester_signals();
// The signal that is to end the tester; 0 while none has come.
int tester_end_signal();
// The signals blocked while the tester waits on its line: none.
const sigset_t& tester_wait_mask();

// A write past the file-size limit (ulimit -f) fails as any other, and a line of the log or the
// trace is lost, not the program.
void ignore_file_size_signal();

// From here on a write to the terminal from the background does not stop the program: for
// what is left to say at the end (a sweep's last word on standard error).
void ignore_background_output();

// The signal that does nothing but cut short a system call that a thread is blocked in
// (BlockingCall): the call returns with EINTR instead of being restarted. Its handler is put
// in place at the first ask.
int call_interrupt_signal();

}  // namespace vosklar
