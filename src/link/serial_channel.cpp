#include "link/serial_channel.hpp"

#include <algorithm>

#include "base/fault.hpp"
#include "base/clock.hpp"
#include "base/serial_port.hpp"

namespace vosklar {

namespace {

// After the last byte has left, the line is held a moment so the tester sees it whole before
// DTR and RTS drop.
constexpr int close_pause_ms = 20;

template <typename Condition>
bool wait_for(Clock& clock, int limit_ms, Condition condition) {
  const std::int64_t deadline = clock.now_ms() + limit_ms;
  while (!condition()) {
    if (clock.now_ms() >= deadline) return false;
    clock.sleep_ms(line_timing::modem_poll_ms);
  }
  return true;
}

// The same for one modem line, telling the channel's listener how the wait goes.
bool wait_for_line(SerialChannel& channel, std::string_view line, std::string_view before,
                   int limit_ms, bool (*is_up)(const ModemLines&)) {
  Clock& clock = *channel.clock;
  const std::int64_t start = clock.now_ms();
  LineWait wait{line, before};
  const bool came = wait_for(clock, limit_ms, [&] {
    if (is_up(channel.port->modem_lines())) return true;
    wait.waited_ms = static_cast<int>(clock.now_ms() - start);
    wait.left_ms = std::max(0, limit_ms - wait.waited_ms);
    if (channel.on_line_wait) channel.on_line_wait(wait);
    return false;
  });
  if (wait.waited_ms > 0 && channel.on_line_wait) {
    wait.over = true;
    channel.on_line_wait(wait);
  }
  return came;
}

bool dsr_up(const ModemLines& lines) { return lines.dsr; }
bool cts_up(const ModemLines& lines) { return lines.cts; }

void store(SerialChannel& channel, std::uint8_t byte) {
  if (channel.count == SerialChannel::buffer_size) {
    channel.overflow = true;
    return;
  }
  channel.ring[(channel.head + channel.count) % SerialChannel::buffer_size] = byte;
  ++channel.count;
}

}  // namespace

SerialChannel make_channel(SerialPort& port, Clock& clock) {
  SerialChannel channel;
  channel.port = &port;
  channel.clock = &clock;
  return channel;
}

void open(SerialChannel& channel) {
  channel.port->open();
  channel.is_open = true;
  if (!wait_for_line(channel, "DSR", {}, line_timing::open_dsr_wait_ms, dsr_up)) {
    close(channel);
    raise_fault(fault_text::device_timeout,
                channel.port->name() + ": the tester did not raise DSR within 10 s; is it "
                                       "switched on and connected?");
  }
}

void pump(SerialChannel& channel) {
  if (!channel.is_open) return;
  std::array<std::uint8_t, SerialChannel::buffer_size> incoming;
  for (;;) {
    const PortRead got = channel.port->read(incoming.data(), incoming.size());
    for (std::size_t i = 0; i < got.count; ++i) store(channel, incoming[i]);
    if (got.line_fault) channel.line_fault = true;
    if (got.gone)
      raise_fault(fault_text::device_io_error,
                  channel.port->name() + ": the device went away (unplugged or closed)");
    if (got.count < incoming.size()) return;
  }
}

std::size_t bytes_waiting(SerialChannel& channel) {
  pump(channel);
  return channel.count;
}

std::uint8_t read_byte(SerialChannel& channel) {
  if (channel.overflow) {
    channel.overflow = false;
    raise_fault(fault_text::buffer_overflow);
  }
  if (channel.line_fault) {
    channel.line_fault = false;
    raise_fault(fault_text::device_io_error);
  }
  while (bytes_waiting(channel) == 0) channel.clock->sleep_ms(line_timing::modem_poll_ms);
  const std::uint8_t byte = channel.ring[channel.head];
  channel.head = (channel.head + 1) % SerialChannel::buffer_size;
  --channel.count;
  return byte;
}

void write_byte(SerialChannel& channel, std::uint8_t byte, std::string_view what) {
  SerialPort& port = *channel.port;
  if (!wait_for_line(channel, "CTS", what, line_timing::line_wait_ms, cts_up))
    raise_fault(fault_text::device_timeout, port.name() + ": the tester holds CTS low");
  if (!wait_for_line(channel, "DSR", what, line_timing::line_wait_ms, dsr_up))
    raise_fault(fault_text::device_timeout, port.name() + ": the tester dropped DSR");
  port.write(byte);
}

void close(SerialChannel& channel) noexcept {
  if (!channel.is_open) return;
  channel.is_open = false;
  SerialPort& port = *channel.port;
  try {
    wait_for(*channel.clock, line_timing::line_wait_ms, [&] { return port.output_queued() == 0; });
    port.discard_output();
    channel.clock->sleep_ms(close_pause_ms);
  } catch (...) {
    // Closing is on every way out, faults and signals included: it must not raise again.
  }
  port.close();
}

}  // namespace vosklar
