#pragma once
#include <linux/serial.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_port.hpp"
#include "platform/port_list.hpp"

namespace vosklar {

// The line discipline reports line faults in the byte stream: a break as FF 00 00, a framing
// or parity error as FF 00 X, and a data byte FF as FF FF. This turns the stream back into
// the bytes the tester sent; a mark may be split across reads, so the decoder keeps its state.
class LineMarkDecoder {
 public:
  struct Result {
    std::size_t count = 0;
    bool line_fault = false;
  };
  // Decodes `length` bytes in place (the result is never longer than what came in). A byte
  // that came with a fault is stored with its top bit set.
  Result decode(std::uint8_t* bytes, std::size_t length);

 private:
  enum class State : std::uint8_t { data, mark, mark_zero };
  State state_ = State::data;
};

// The counters of line faults that never show in the stream (overruns), where the driver
// keeps them.
struct LineCounters {
  int overrun = 0;
  int buf_overrun = 0;
  int frame = 0;
  int brk = 0;
};

// A Linux serial device (a UART, a USB adapter, or the far end of a pseudo-terminal that a
// simulated tester holds) set up as the tester's line wants it, and given back as it was found.
// With no path, the first free port the system lists. `root` is where the system's sys and proc
// trees are looked up (a made-up tree in tests).
class SerialDevice : public SerialPort {
 public:
  explicit SerialDevice(std::string path, std::filesystem::path root = "/");
  ~SerialDevice() override;
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  void open() override;
  PortRead read(std::uint8_t* into, std::size_t room) override;
  void write(std::uint8_t byte) override;
  ModemLines modem_lines() override;
  void wait_modem_change(Clock& clock, int limit_ms) override;
  bool drain(Clock& clock, int limit_ms) override;
  void discard_output() override;
  void close() override;
  void watch_for_return() override;
  bool may_be_back() override;
  int poll_fd() const override { return fd_ >= 0 ? fd_ : watch_fd_; }
  std::int64_t wake_in_us() const override;
  std::string name() const override { return path_; }

 private:
  // Whether the overrun, framing and break counters grew; read now, or when they are due.
  bool line_counters_grew(bool now_anyway);
  // Watches the directory that holds the port's name and, for a symlink, the one its target
  // stands in (or the nearest directory above each that exists).
  void watch_directories();
  void stop_watching();
  // Lets go of the port, as it was found, and of any watch for its return.
  void give_back();

  std::string path_;
  std::filesystem::path root_;
  // The tester's device, as port_identity names it at the first open.
  std::optional<std::string> identity_;
  int fd_ = -1;
  termios found_line_{};  // the settings the port had before the program took it
  bool found_serial_saved_ = false;
  serial_struct found_serial_{};  // its driver settings, when low latency had to be asked for
  bool has_modem_lines_ = false;
  bool has_modem_wait_ = true;  // TIOCMIWAIT, until the driver says it has none
  bool has_counters_ = false;
  bool bytes_since_count_ = false;  // bytes came in since the counters were last read
  std::chrono::steady_clock::time_point counted_at_{};
  LineCounters counters_;
  LineMarkDecoder marks_;
  // While the device is away: inotify on the directories of its name, and the next look anyway.
  bool watching_ = false;
  int watch_fd_ = -1;
  std::vector<int> watches_;
  std::vector<std::filesystem::path> watched_;  // the directories of those watches
  std::chrono::steady_clock::time_point next_look_{};
};

// How the line discipline passes on a break or a framing error: marked in the stream, for the
// console, which reports them as line faults; or as plain bytes, for the stand-alone tester.
enum class FaultMarks : bool { plain, marked };

// Sets a serial line (or a pseudo-terminal's slave) raw at 2400 baud, 8 data bits, no parity,
// no flow control, and checks that the driver took it all. A failure is the fault
// "Device unavailable" with the operator's detail.
void set_raw_line(int fd, const std::string& path, FaultMarks marks);
// Opens `path` for this program alone (no controlling terminal, non-blocking, locked against
// other programs, exclusive where the driver allows it) and sets it raw. A failure is the fault
// "Device unavailable" with the operator's detail, and leaves nothing held. `found`, when given,
// gets the line settings it had, which a crash then gives back too.
int open_serial_line(const std::string& path, FaultMarks marks, termios* found = nullptr);
// Gives back what open_serial_line took (the line settings `found` too, when given), and closes
// the descriptor.
void release_serial_line(int fd, const termios* found = nullptr);

// The group whose members may read and write the device at `path` (the one to join when the
// open was refused); empty when its group may not, or it cannot be looked at.
std::string device_access_group(const std::string& path);

// The line the operator sees when `path` could not be opened because the system said
// `error` (an errno value) at the step `step`; `ports` are the ports that do exist, `group`
// the device's access group when the open was refused.
std::string open_failure_detail(const std::string& path, const std::string& step, int error,
                                const std::vector<PortInfo>& ports, const std::string& group = {});

}  // namespace vosklar
