#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/clock.hpp"

namespace vosklar {

// The modem-status inputs the program looks at. A device that has no modem-control lines
// (a pseudo-terminal) reports both as raised.
struct ModemLines {
  bool cts = true;
  bool dsr = true;
};

// What one non-blocking read from the device brought.
struct PortRead {
  std::size_t count = 0;    // bytes stored into the caller's room
  bool line_fault = false;  // an overrun, framing error or break came with these bytes
  bool gone = false;        // the device went away (a USB adapter pulled, the far end closed)
};

// The device on the other end of the serial line, as the channel uses it. The Linux serial
// device, a simulated tester and the tests' scripted fakes all stand behind this.
// Errors the device reports are raised as Faults (with the operator's detail line) by the
// implementation, a vanished device as DeviceGone; `read` reports one through `gone` instead.
class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // 2400 baud, 8 data bits, no parity, 1 stop bit, binary both ways, DTR and RTS raised.
  virtual void open() = 0;
  // Never waits. Bytes that came with a line fault are stored with their top bit set.
  virtual PortRead read(std::uint8_t* into, std::size_t room) = 0;
  // Hands one byte to the device's transmitter; returns at once.
  virtual void write(std::uint8_t byte) = 0;
  // CTS and DSR, read together.
  virtual ModemLines modem_lines() = 0;
  // Sleeps until a modem line may have changed, or `limit_ms` passed; may return early. Where
  // the device cannot say when its lines change, the lines are looked at again after a short
  // poll: well under one byte time at 2400 baud.
  virtual void wait_modem_change(Clock& clock, int limit_ms) {
    clock.sleep_ms(std::min(limit_ms, modem_poll_ms));
  }
  static constexpr int modem_poll_ms = 2;
  // Waits up to `limit_ms` until everything written is on the wire; false if it was not.
  virtual bool drain(Clock& clock, int limit_ms) = 0;
  // Throws away what is still queued for the wire.
  virtual void discard_output() = 0;
  // Drops DTR and RTS and releases the device.
  virtual void close() = 0;
  // After the device went away: lets go of it and watches for its name to name a device again
  // (a USB adapter plugged in again), until `open` takes it. A device that cannot come back
  // (a simulated tester that has gone) is only let go of.
  virtual void watch_for_return() { close(); }
  // While the device is watched for: true, now and then, when its name may name it again and
  // an open is worth trying. Never waits.
  virtual bool may_be_back() { return false; }
  // A descriptor that becomes readable when bytes arrive (while the device is watched for: when
  // it may be back), for the program's waits; -1 if none.
  virtual int poll_fd() const { return -1; }
  // A simulated device names the time until its next byte arrives, a watched-for one the time
  // until it is looked for again; -1 when nothing is due.
  virtual std::int64_t wake_in_us() const { return -1; }
  // The same, rounded up to whole milliseconds.
  int wake_in_ms() const {
    const std::int64_t us = wake_in_us();
    return us < 0 ? -1 : static_cast<int>((us + 999) / 1000);
  }
  // The device's name for the operator, such as /dev/ttyS0.
  virtual std::string name() const = 0;
};

}  // namespace vosklar
