#include "platform/port_list.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <system_error>
#include <tuple>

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

}  // namespace

std::vector<PortInfo> list_serial_ports(const fs::path& root) {
  const fs::path ttys = root / "sys" / "class" / "tty";
  const fs::path dev = root / "dev";
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator entries(ttys, error);
  if (error) return {};
  for (const fs::directory_entry& entry : entries) {
    const fs::path tty = entry.path();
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
    ports.push_back(std::move(port));
  }
  return ports;
}

std::string format_port_list(const std::vector<PortInfo>& ports) {
  if (ports.empty()) return "No serial ports found on this system.\n";
  std::size_t path_width = 0;
  std::size_t driver_width = 0;
  for (const PortInfo& port : ports) {
    path_width = std::max(path_width, port.path.size());
    driver_width = std::max(driver_width, port.driver.size());
  }
  std::string text;
  for (const PortInfo& port : ports) {
    std::string line = port.path;
    if (!port.driver.empty() || !port.by_id.empty()) {
      line += std::string(path_width - port.path.size() + 2, ' ') + port.driver;
      if (!port.by_id.empty())
        line += std::string(driver_width - port.driver.size() + 2, ' ') + port.by_id;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + '\n';
  }
  return text;
}

}  // namespace vosklar
