#include "platform/port_list.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <tuple>

#include "base/text.hpp"

namespace vosklar {

namespace fs = std::filesystem;

namespace {

// The kernel makes a ttyS node for every legacy port slot, with or without a UART behind it;
// an empty slot says so with port type 0.
constexpr const char* unknown_port_type = "0";

// Since 6.5 a UART's tty device is a "port" of the serial-base bus under a "ctrl"; the driver
// the operator knows (serial8250, pl011, ...) sits on an ancestor.
constexpr const char* serial_base_bus = "/bus/serial-base/";
constexpr int driver_search_depth = 4;
// A USB adapter's tty device sits on an interface below the USB device that names its maker.
constexpr int usb_device_search_depth = 6;

std::string first_line(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::string driver_of(const fs::path& tty_entry) {
  std::error_code error;
  fs::path device = fs::canonical(tty_entry / "device", error);
  if (error) return {};
  for (int level = 0; level < driver_search_depth && !device.empty(); ++level) {
    fs::path link = fs::read_symlink(device / "driver", error);
    if (error) return {};
    if (link.generic_string().find(serial_base_bus) == std::string::npos)
      return link.filename().string();
    device = device.parent_path();
  }
  return {};
}

// The USB device above an adapter's tty, where its maker and product are named.
void usb_names(const fs::path& tty_entry, PortInfo& port) {
  std::error_code error;
  fs::path device = fs::canonical(tty_entry / "device", error);
  if (error) return;
  for (int level = 0; level < usb_device_search_depth && !device.empty(); ++level) {
    if (fs::exists(device / "idVendor", error)) {
      port.maker = first_line(device / "manufacturer");
      port.product = first_line(device / "product");
      return;
    }
    device = device.parent_path();
  }
}

// A USB adapter's identity: vendor and product numbers, serial number and the interface its
// tty serves (a four-port adapter has one serial number for four lines). Without a serial
// number, two adapters of one make are told apart only by the USB port they are plugged into.
std::string usb_identity(const fs::path& tty_entry) {
  std::error_code error;
  fs::path device = fs::canonical(tty_entry / "device", error);
  if (error) return {};
  std::string interface;
  for (int level = 0; level < usb_device_search_depth && !device.empty(); ++level) {
    const std::string here = device.filename().string();
    if (fs::exists(device / "idVendor", error)) {
      const std::string serial = first_line(device / "serial");
      return "USB " + first_line(device / "idVendor") + ":" + first_line(device / "idProduct") +
             (serial.empty() ? " at USB port " + here : " serial " + serial) +
             (interface.empty() ? "" : " interface " + interface);
    }
    // An interface's directory is named "<device>:<configuration>.<interface>".
    if (const std::size_t colon = here.find(':'); colon != std::string::npos && interface.empty())
      interface = here.substr(colon + 1);
    device = device.parent_path();
  }
  return {};
}

int latency_timer_ms(const fs::path& root, const std::string& name) {
  const std::string text = first_line(root / "sys/bus/usb-serial/devices" / name / "latency_timer");
  int ms = 0;
  std::from_chars(text.data(), text.data() + text.size(), ms);
  return ms;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> found;
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

// The controlling terminal of a process, as /proc/<pid>/stat gives it, in the "major:minor"
// form that sysfs uses for a tty's device number.
std::string controlling_terminal(const fs::path& stat_file) {
  const std::string stat = first_line(stat_file);
  const std::size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return {};
  // state, ppid, pgrp, session, tty_nr
  const std::vector<std::string> fields = words(stat.substr(after_name + 1));
  if (fields.size() < 5) return {};
  unsigned long tty_nr = 0;
  const std::string& text = fields[4];
  if (std::from_chars(text.data(), text.data() + text.size(), tty_nr).ec != std::errc{} ||
      tty_nr == 0)
    return {};
  const unsigned long major = (tty_nr >> 8) & 0xfff;
  const unsigned long minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
  return std::to_string(major) + ":" + std::to_string(minor);
}

// The majors of Unix 98 pseudo-terminal slaves (/dev/pts/N).
constexpr unsigned pty_slave_major_first = 136;
constexpr unsigned pty_slave_major_last = 143;

// A process that has the port open: through one of its descriptors (what fuser reads; only
// for processes this user may look into) or as its controlling terminal (readable for every
// process, which is how a getty running as root still shows).
// `by_descriptor` false: only the controlling terminals are looked at.
std::optional<std::string> holder_of(const fs::path& proc, const std::string& path,
                                     const std::string& canonical, const std::string& device_number,
                                     bool by_descriptor = true) {
  const std::string self = std::to_string(::getpid());
  std::error_code error;
  fs::directory_iterator processes(proc, error);
  if (error) return std::nullopt;
  for (const fs::directory_entry& process : processes) {
    const std::string pid = process.path().filename().string();
    if (pid.empty() ||
        !std::all_of(pid.begin(), pid.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
        pid == self)
      continue;
    bool holds =
        !device_number.empty() && controlling_terminal(process.path() / "stat") == device_number;
    fs::directory_iterator fds(process.path() / "fd", error);
    for (; by_descriptor && !holds && !error && fds != fs::directory_iterator();
         fds.increment(error)) {
      const fs::path target = fs::read_symlink(fds->path(), error);
      if (error) {
        error.clear();
        continue;
      }
      holds = target == path || target == canonical;
    }
    error.clear();
    if (holds) {
      const std::string name = first_line(process.path() / "comm");
      return "process " + pid + (name.empty() ? "" : " (" + name + ")") + " holds it open";
    }
  }
  return std::nullopt;
}

// by-id links point at their node relatively ("../../ttyUSB0"): the node's name is the key.
std::map<std::string, std::string> stable_names(const fs::path& dev) {
  std::map<std::string, std::string> names;
  std::error_code error;
  fs::directory_iterator links(dev / "serial" / "by-id", error);
  if (error) return names;
  for (const fs::directory_entry& link : links) {
    fs::path target = fs::read_symlink(link.path(), error);
    if (error) continue;
    std::string& name = names[target.filename().string()];
    if (name.empty() || link.path().string() < name) name = link.path().string();
  }
  return names;
}

// "ttyS10" -> ("ttyS", 10, "") so that ports sort the way people count them.
std::tuple<std::string, long, std::string> natural_key(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  if (digits == name.size() || name.size() - digits > 9) return {name, -1, name};
  return {name.substr(0, digits), std::stol(name.substr(digits)), name};
}

// The number of the character device at `path` ("major:minor", as sysfs writes it), looked up
// without opening it; for a node that is no device (a made-up tree's plain file), the number
// its sysfs entry `tty` gives. Empty when there is neither.
std::string device_number(const std::string& path, const fs::path& tty) {
  struct stat node {};
  if (::stat(path.c_str(), &node) == 0 && S_ISCHR(node.st_mode))
    return std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
  return first_line(tty / "dev");
}

bool is_pty_slave(const std::string& number) {
  unsigned major_number = 0;
  if (std::from_chars(number.data(), number.data() + number.size(), major_number).ec != std::errc{})
    return false;
  return major_number >= pty_slave_major_first && major_number <= pty_slave_major_last;
}

// The kernel's fixed numbers (its devices list): /dev/tty, a process's own terminal by
// another name; /dev/console; and the virtual terminals, tty0 the one in front.
constexpr const char* own_terminal_number = "5:0";
constexpr const char* system_console_number = "5:1";
constexpr unsigned virtual_terminal_major = 4;
constexpr unsigned virtual_terminal_minor_last = 63;

bool is_virtual_terminal(const std::string& number) {
  unsigned major_number = 0;
  unsigned minor_number = 0;
  const char* end = number.data() + number.size();
  const auto major_read = std::from_chars(number.data(), end, major_number);
  if (major_read.ec != std::errc{} || major_read.ptr == end || *major_read.ptr != ':') return false;
  if (std::from_chars(major_read.ptr + 1, end, minor_number).ec != std::errc{}) return false;
  return major_number == virtual_terminal_major && minor_number <= virtual_terminal_minor_last;
}

// Why the device numbered `number` (its node named `name`) is a console that the program must
// leave alone: the system console under any name, an active console that the kernel writes its
// messages to, a virtual terminal, or this program's own terminal.
std::optional<std::string> console_refusal(const std::string& number, const std::string& name,
                                           const fs::path& root) {
  if (number == system_console_number) return "it is the system console (/dev/console)";
  if (number == own_terminal_number) return "it is this program's own terminal (/dev/tty)";
  const fs::path ttys = root / "sys" / "class" / "tty";
  for (const std::string& console : words(first_line(ttys / "console" / "active"))) {
    const std::string console_number = first_line(ttys / console / "dev");
    // tty0 is whichever virtual terminal is in front: the kernel writes to each in its turn.
    // Its name counts only where a number is missing (a made-up tree without one).
    const bool by_number = !number.empty() && !console_number.empty();
    const bool matches = (by_number ? console_number == number : console == name) ||
                         (console == "tty0" && is_virtual_terminal(number));
    if (matches)
      return "it is an active system console (the kernel writes its messages there: console=" +
             console + ")";
  }
  if (is_virtual_terminal(number))
    return "it is a virtual terminal (this machine's screen and keyboard, not a serial line)";
  if (!number.empty() && controlling_terminal(root / "proc" / "self" / "stat") == number)
    return "it is this program's own terminal";
  return std::nullopt;
}

}  // namespace

std::vector<PortInfo> list_serial_ports(const fs::path& root) {
  const fs::path ttys = root / "sys" / "class" / "tty";
  const fs::path dev = root / "dev";
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(ttys, error);
  if (error) return {};
  for (const fs::directory_entry& entry : entries) {
    const fs::path& tty = entry.path();
    // Virtual terminals, pseudo-terminals and the console have no hardware device behind them.
    if (!fs::exists(tty / "device", error)) continue;
    if (fs::exists(tty / "type", error) && first_line(tty / "type") == unknown_port_type) continue;
    const std::string name = tty.filename().string();
    if (!fs::exists(dev / name, error)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return natural_key(a) < natural_key(b);
  });

  const std::map<std::string, std::string> by_id = stable_names(dev);
  std::vector<PortInfo> ports;
  for (const std::string& name : names) {
    PortInfo port;
    port.path = (dev / name).string();
    if (auto found = by_id.find(name); found != by_id.end()) port.by_id = found->second;
    port.driver = driver_of(ttys / name);
    usb_names(ttys / name, port);
    port.latency_timer_ms = latency_timer_ms(root, name);
    port.refusal = port_refusal(port.path, root).value_or("");
    ports.push_back(std::move(port));
  }
  return ports;
}

std::optional<std::string> port_refusal(const std::string& path, const fs::path& root) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  const std::string canonical = error ? path : resolved.string();
  const std::string name = fs::path(canonical).filename().string();
  if (name.empty()) return std::nullopt;
  const fs::path tty = root / "sys" / "class" / "tty" / name;
  // By the device's number, not its name: /dev/console, a link in the operator's home or a
  // node made elsewhere all lead to the same console.
  const std::string number = device_number(canonical, tty);
  if (auto console = console_refusal(number, name, root)) return console;
  if (is_pty_slave(number)) {
    // A pseudo-terminal is the simulated tester's, which holds its end open by design; but one
    // that is a session's terminal (a shell's window, given the number a gone tester had) is
    // no tester's line: the console would type into it.
    if (auto holder = holder_of(root / "proc", path, canonical, number, false))
      return "it is a session's terminal: " + *holder;
    return std::nullopt;
  }
  // Virtual devices other than those above (ptmx, ttyprintk) have no line to hold.
  if (!fs::exists(tty / "device", error)) return std::nullopt;
  return holder_of(root / "proc", path, canonical, number);
}

std::string port_identity(const std::string& path, const fs::path& root) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  const std::string canonical = error ? path : resolved.string();
  const std::string name = fs::path(canonical).filename().string();
  if (name.empty()) return {};
  const fs::path tty = root / "sys" / "class" / "tty" / name;
  const std::string number = device_number(canonical, tty);
  if (is_pty_slave(number)) return "a pseudo-terminal";
  if (std::string usb = usb_identity(tty); !usb.empty()) return usb;
  if (number.empty()) return {};
  const std::string driver = driver_of(tty);
  return "device " + number + (driver.empty() ? "" : " (" + driver + ")");
}

std::optional<std::string> return_refusal(const std::string& path, const std::string& identity,
                                          const fs::path& root) {
  const std::string now = port_identity(path, root);
  if (now != identity)
    return "not the tester's device (now " + (now.empty() ? "none" : now) + ", was " + identity +
           ")";
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  const std::string canonical = error ? path : resolved.string();
  const fs::path tty = root / "sys" / "class" / "tty" / fs::path(canonical).filename();
  return holder_of(root / "proc", path, canonical, device_number(canonical, tty));
}

const PortInfo* first_free_port(const std::vector<PortInfo>& ports) {
  for (const PortInfo& port : ports)
    if (port.refusal.empty()) return &port;
  return nullptr;
}

DefaultPort default_port(const std::filesystem::path& root) {
  const std::vector<PortInfo> ports = list_serial_ports(root);
  const PortInfo* free = first_free_port(ports);
  if (free == nullptr) return {};
  return {free->path, "Port " + free->path + ": the first free serial port (--port names another)"};
}

std::string latency_timer_command(const std::string& tty_name) {
  return "echo 1 | sudo tee /sys/bus/usb-serial/devices/" + tty_name + "/latency_timer";
}

namespace {

// --list-ports is read on a terminal of 80 columns; what stands below a port's line is indented.
constexpr std::size_t list_width = 80;
constexpr std::size_t detail_indent = 4;

void add_wrapped(std::string& text, const std::string& said) {
  const std::string indent(detail_indent, ' ');
  for (const std::string& line : wrap_words(said, list_width - detail_indent))
    text += indent + line + '\n';
}

std::string description_of(const PortInfo& port) {
  if (port.maker.empty() || port.product.empty()) return port.maker + port.product;
  return port.maker + " " + port.product;
}

// One port: its name, driver and maker on a line (the maker below when they do not fit), then
// its stable name, why it is not taken, and a latency timer to lower.
void add_port(std::string& text, const PortInfo& port, std::size_t path_width,
              std::size_t driver_width) {
  std::string line = port.path + std::string(path_width - port.path.size() + 2, ' ') + port.driver +
                     std::string(driver_width - port.driver.size() + 2, ' ');
  const std::string description = description_of(port);
  const bool fits = line.size() + description.size() <= list_width;
  if (fits) line += description;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  text += line + '\n';
  if (!fits) add_wrapped(text, description);
  // A path is never broken: a name longer than the line is still copied whole.
  if (!port.by_id.empty()) text += std::string(detail_indent, ' ') + port.by_id + '\n';
  if (!port.refusal.empty()) add_wrapped(text, port.refusal);
  // A USB adapter holds what it received until its timer runs out: every echo waits that long.
  if (port.latency_timer_ms > 1) {
    add_wrapped(text, "latency timer " + std::to_string(port.latency_timer_ms) +
                          " ms holds every echo that long; lower it:");
    text += std::string(detail_indent, ' ') +
            latency_timer_command(fs::path(port.path).filename().string()) + '\n';
  }
}

}  // namespace

std::string format_port_list(const std::vector<PortInfo>& ports) {
  if (ports.empty()) return "No serial ports found on this system.\n";
  std::size_t path_width = 0;
  std::size_t driver_width = 0;
  for (const PortInfo& port : ports) {
    path_width = std::max(path_width, port.path.size());
    driver_width = std::max(driver_width, port.driver.size());
  }
  std::string free;
  std::string refused;
  for (const PortInfo& port : ports)
    add_port(port.refusal.empty() ? free : refused, port, path_width, driver_width);
  if (free.empty()) free = "No serial port here is free for the tester.\n";
  if (refused.empty()) return free;
  return free + "\nNot taken:\n" + refused;
}

}  // namespace vosklar
