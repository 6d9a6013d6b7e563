#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace vosklar {

// One serial port the system has, as the operator would name it on the command line.
struct PortInfo {
  std::string path;    // /dev/ttyUSB0
  std::string by_id;   // /dev/serial/by-id/usb-FTDI_..., the name that survives replugging; may be empty
  std::string driver;  // serial8250, ftdi_sio, cdc_acm; may be empty
};

// The serial ports found under `root` (sys/class/tty for the ports, dev for their nodes and
// dev/serial/by-id for their stable names), in natural order: ttyS2 before ttyS10.
// Legacy ttyS nodes with no UART behind them are left out.
std::vector<PortInfo> list_serial_ports(const std::filesystem::path& root = "/");

// The port list as --list-ports prints it, one port a line, or a line saying there are none.
std::string format_port_list(const std::vector<PortInfo>& ports);

}  // namespace vosklar
