#include "platform/port_list.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/fault.hpp"
#include "platform/serial_device.hpp"

namespace vosklar {
namespace {

namespace fs = std::filesystem;

PortInfo port(std::string path, std::string driver = {}, std::string by_id = {}) {
  PortInfo info;
  info.path = std::move(path);
  info.driver = std::move(driver);
  info.by_id = std::move(by_id);
  return info;
}

PortInfo usb_port(std::string path, int latency_timer_ms) {
  PortInfo info = port(std::move(path), "ftdi_sio");
  info.maker = "FTDI";
  info.product = "FT232R USB UART";
  info.latency_timer_ms = latency_timer_ms;
  return info;
}

// A made-up system: sysfs entries for the ttys, their device directories with driver links as
// the kernel draws them, device nodes (plain files will do) and stable by-id names.
class FakeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("vosklar-ports-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "dev");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A tty in sysfs; `device` is its device directory under sys/devices (empty: none).
  void tty(const std::string& name, const std::string& device, const char* type = nullptr,
           bool node = true) {
    const fs::path entry = root_ / "sys/class/tty" / name;
    fs::create_directories(entry);
    if (!device.empty()) {
      fs::create_directories(root_ / "sys/devices" / device);
      fs::create_directory_symlink(root_ / "sys/devices" / device, entry / "device");
    }
    if (type) std::ofstream(entry / "type") << type << "\n";
    if (node) std::ofstream(root_ / "dev" / name);
  }
  void driver(const std::string& device, const std::string& bus_driver) {
    fs::create_symlink("../../../../bus/" + bus_driver, root_ / "sys/devices" / device / "driver");
  }
  void by_id(const std::string& link, const std::string& name) {
    fs::create_directories(root_ / "dev/serial/by-id");
    fs::create_symlink("../../" + name, root_ / "dev/serial/by-id" / link);
  }
  std::string dev(const std::string& name) const { return (root_ / "dev" / name).string(); }
  void file(const fs::path& path, const std::string& text) {
    fs::create_directories(root_ / path.parent_path());
    std::ofstream(root_ / path) << text << "\n";
  }
  // A process in the fake proc tree; `fd_target` is what one of its descriptors links to and
  // `tty_nr` its controlling terminal as /proc/<pid>/stat encodes it.
  void process(const std::string& pid, const std::string& name, const std::string& fd_target,
               unsigned tty_nr = 0) {
    file("proc/" + pid + "/comm", name);
    file("proc/" + pid + "/stat", pid + " (" + name + ") S 1 " + pid + " " + pid + " " +
                                      std::to_string(tty_nr) + " 0 4194560");
    fs::create_directories(root_ / "proc" / pid / "fd");
    if (!fd_target.empty()) fs::create_symlink(fd_target, root_ / "proc" / pid / "fd" / "3");
  }
  // Two UARTs, ttyS0 and ttyS1, with their device numbers 4:64 and 4:65.
  void two_uarts() {
    for (const char* name : {"ttyS0", "ttyS1"}) {
      tty(name, std::string("platform/serial8250/serial8250:0.") + name[4], "4");
      file(std::string("sys/class/tty/") + name + "/dev",
           "4:" + std::to_string(64 + name[4] - '0'));
    }
  }

  fs::path root_;
};

TEST_F(FakeSystem, ListsTheRealPortsInNaturalOrderWithTheirNamesAndDrivers) {
  // A UART as kernels since 6.5 draw it: port and ctrl devices of serial-base under the
  // platform device that serial8250 drives.
  tty("ttyS10", "platform/serial8250/serial8250:0/serial8250:0.10", "4");
  tty("ttyS2", "platform/serial8250/serial8250:0/serial8250:0.2", "4");
  driver("platform/serial8250/serial8250:0/serial8250:0.2", "serial-base/drivers/port");
  driver("platform/serial8250/serial8250:0", "serial-base/drivers/ctrl");
  driver("platform/serial8250", "platform/drivers/serial8250");
  tty("ttyS3", "platform/serial8250/serial8250:0/serial8250:0.3", "0");  // an empty legacy slot
  tty("ttyUSB0", "pci/usb1/1-1/1-1:1.0/ttyUSB0", nullptr);
  driver("pci/usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
  by_id("usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", "ttyUSB0");
  tty("ttyACM0", "pci/usb1/1-2/1-2:1.0", nullptr, false);  // sysfs has it, /dev does not
  tty("tty0", "");
  tty("ptmx", "");

  const std::vector<PortInfo> ports = list_serial_ports(root_);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].path, dev("ttyS2"));
  EXPECT_EQ(ports[0].driver, "serial8250");
  EXPECT_EQ(ports[0].by_id, "");
  EXPECT_EQ(ports[1].path, dev("ttyS10"));
  EXPECT_EQ(ports[1].driver, "");
  EXPECT_EQ(ports[2].path, dev("ttyUSB0"));
  EXPECT_EQ(ports[2].driver, "ftdi_sio");
  EXPECT_EQ(ports[2].by_id, dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0"));
}

TEST_F(FakeSystem, ASystemWithoutSerialPortsListsNone) {
  tty("tty1", "");
  tty("ttyS0", "platform/serial8250/serial8250:0/serial8250:0.0", "0");
  EXPECT_TRUE(list_serial_ports(root_).empty());
  EXPECT_TRUE(list_serial_ports(root_ / "nowhere").empty());
}

TEST_F(FakeSystem, AUsbAdapterNamesItsMakerProductAndLatencyTimer) {
  tty("ttyUSB0", "pci/usb1/1-1/1-1:1.0/ttyUSB0", nullptr);
  file("sys/devices/pci/usb1/1-1/idVendor", "0403");
  file("sys/devices/pci/usb1/1-1/manufacturer", "FTDI");
  file("sys/devices/pci/usb1/1-1/product", "FT232R USB UART");
  file("sys/bus/usb-serial/devices/ttyUSB0/latency_timer", "16");
  two_uarts();

  const std::vector<PortInfo> ports = list_serial_ports(root_);
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[2].maker, "FTDI");
  EXPECT_EQ(ports[2].product, "FT232R USB UART");
  EXPECT_EQ(ports[2].latency_timer_ms, 16);
  // A UART is no USB device: the search for one stops before it finds the bus's own files.
  EXPECT_EQ(ports[0].maker, "");
  EXPECT_EQ(ports[0].latency_timer_ms, 0);
}

TEST_F(FakeSystem, AConsoleOrAPortAnotherProcessHoldsIsRefusedBeforeItIsOpened) {
  two_uarts();
  tty("ttyS2", "platform/serial8250/serial8250:0.2", "4");
  file("sys/class/tty/ttyS2/dev", "4:66");
  tty("ttyS3", "platform/serial8250/serial8250:0.3", "4");
  tty("ttyUSB0", "pci/usb1/1-1/1-1:1.0/ttyUSB0", nullptr);
  file("sys/class/tty/console/active", "tty0 ttyS0");
  process("812", "agetty", "", (4 << 8) | 65);  // controlling terminal 4:65, ttyS1
  process("901", "minicom", dev("ttyS2"));      // a descriptor open on ttyS2
  process("902", "bash", "/dev/pts/3");         // holds something else
  by_id("usb-FTDI-port0", "ttyUSB0");
  process("903", "ModemManager", dev("ttyUSB0"));

  struct Case {
    std::string path;
    std::string refusal;  // empty: free
  };
  const Case cases[] = {
      {dev("ttyS0"),
       "it is an active system console (the kernel writes its messages there: "
       "console=ttyS0)"},
      {dev("ttyS1"), "process 812 (agetty) holds it open"},
      {dev("ttyS2"), "process 901 (minicom) holds it open"},
      {dev("ttyS3"), ""},
      // The stable name is the same port.
      {dev("serial/by-id/usb-FTDI-port0"), "process 903 (ModemManager) holds it open"},
      // A pseudo-terminal is the simulated tester's, which holds its end open by design.
      {"/dev/pts/3", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(port_refusal(c.path, root_).value_or(""), c.refusal) << c.path;

  const std::vector<PortInfo> ports = list_serial_ports(root_);
  ASSERT_EQ(ports.size(), 5u);
  EXPECT_EQ(ports[1].refusal, "process 812 (agetty) holds it open");
  ASSERT_NE(first_free_port(ports), nullptr);
  EXPECT_EQ(first_free_port(ports)->path, dev("ttyS3"));
}

// A pseudo-terminal pair, its slave's path and its number as /proc/<pid>/stat encodes it.
struct Pty {
  Pty() {
    char path[256] = {};
    EXPECT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
    name = path;
    struct stat node {};
    EXPECT_EQ(::stat(path, &node), 0);
    number = std::to_string(major(node.st_rdev)) + ":" + std::to_string(minor(node.st_rdev));
    tty_nr = (minor(node.st_rdev) & 0xff) | (major(node.st_rdev) << 8) |
             ((minor(node.st_rdev) & ~0xffu) << 12);
  }
  ~Pty() {
    ::close(slave);
    ::close(master);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int master = -1;
  int slave = -1;
  std::string name;
  std::string number;  // "136:4"
  unsigned tty_nr = 0;
};

// A pseudo-terminal held open by a tester is a line; one that is a process's controlling
// terminal is a session's (a shell's window, which may get the number a gone tester had).
TEST_F(FakeSystem, APseudoTerminalThatIsASessionsTerminalIsRefused) {
  Pty pty;
  process("910", "vosklar-tester", pty.name);
  EXPECT_EQ(port_refusal(pty.name, root_).value_or(""), "");
  process("911", "bash", pty.name, pty.tty_nr);
  EXPECT_EQ(port_refusal(pty.name, root_).value_or(""),
            "it is a session's terminal: process 911 (bash) holds it open");
}

// The consoles are known by their device numbers, whatever the node or link is called. The
// real nodes here are only looked at (stat), never opened; a pseudo-terminal stands in for a
// serial console that the made-up sysfs gives its number.
TEST_F(FakeSystem, AConsoleIsRefusedByItsNumberUnderAnyName) {
  Pty serial_console;
  Pty own_terminal;
  tty("ttyS0", "platform/serial8250/serial8250:0.0", "4");
  file("sys/class/tty/ttyS0/dev", serial_console.number);
  tty("tty0", "");
  file("sys/class/tty/tty0/dev", "4:0");
  file("sys/class/tty/console/active", "tty0 ttyS0");
  file("proc/self/stat", "77 (vosklar) S 1 77 77 " + std::to_string(own_terminal.tty_nr) + " 0");
  fs::create_symlink(serial_console.name, root_ / "dev" / "tester");
  fs::create_symlink("/dev/console", root_ / "dev" / "serial-port");

  const std::string active =
      "it is an active system console (the kernel writes its messages there: ";
  struct Case {
    std::string path;
    std::string refusal;
  };
  std::vector<Case> cases = {
      {dev("tester"), active + "console=ttyS0)"},
      {serial_console.name, active + "console=ttyS0)"},
      {"/dev/console", "it is the system console (/dev/console)"},
      {dev("serial-port"), "it is the system console (/dev/console)"},
      {"/dev/tty", "it is this program's own terminal (/dev/tty)"},
      {own_terminal.name, "it is this program's own terminal"},
      {dev("tty0"), active + "console=tty0)"},
  };
  if (fs::exists("/dev/tty0")) cases.push_back({"/dev/tty0", active + "console=tty0)"});
  for (const Case& c : cases)
    EXPECT_EQ(port_refusal(c.path, root_).value_or(""), c.refusal) << c.path;

  // Not an active console, a virtual terminal is still no serial line.
  file("sys/class/tty/console/active", "ttyS0");
  EXPECT_EQ(port_refusal(dev("tty0"), root_).value_or(""),
            "it is a virtual terminal (this machine's screen and keyboard, not a serial line)");
  // Another pseudo-terminal, the simulated tester's, is taken.
  Pty tester;
  EXPECT_EQ(port_refusal(tester.name, root_).value_or(""), "");
}

// Started with no --port, the program takes the first free port and names it on the status line.
TEST_F(FakeSystem, WithoutAPortTheFirstFreeOneIsTakenAndNamedOnTheStatusLine) {
  two_uarts();
  tty("ttyUSB0", "pci/usb1/1-1/1-1:1.0/ttyUSB0", nullptr);
  file("sys/class/tty/console/active", "ttyS0");
  const DefaultPort chosen = default_port(root_);
  EXPECT_EQ(chosen.path, dev("ttyS1"));
  EXPECT_EQ(chosen.status,
            "Port " + dev("ttyS1") + ": the first free serial port (--port names another)");

  process("812", "agetty", "", (4 << 8) | 65);  // ttyS1 taken too: the adapter is next
  EXPECT_EQ(default_port(root_).path, dev("ttyUSB0"));
  process("903", "ModemManager", dev("ttyUSB0"));
  const DefaultPort none = default_port(root_);
  EXPECT_EQ(none.path, "");
  EXPECT_EQ(none.status, "") << "the open says that none is free, and why";
}

// The detail line of the fault that opening `device` raises.
std::string open_fault(SerialDevice& device) {
  try {
    device.open();
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message, "Device unavailable");
    return fault.detail;
  }
  return "opened";
}

std::string open_fault(const std::string& path, const fs::path& root) {
  SerialDevice device(path, root);
  return open_fault(device);
}

// The device nodes here are plain files: a port the check let through fails later, at its line
// settings, as "not a serial device".
TEST_F(FakeSystem, OpenRefusesAConsoleBeforeTouchingItAndWithoutAPortTakesTheFirstFreeOne) {
  two_uarts();
  file("sys/class/tty/console/active", "ttyS0");
  EXPECT_EQ(open_fault(dev("ttyS0"), root_),
            dev("ttyS0") +
                ": not taken: it is an active system console (the kernel writes its "
                "messages there: console=ttyS0); choose another port with --port (see "
                "--list-ports)");
  EXPECT_EQ(open_fault("", root_).find(dev("ttyS1") + ": not a serial device"), 0u);

  process("812", "agetty", "", (4 << 8) | 65);
  const std::string none_free = open_fault("", root_);
  EXPECT_EQ(none_free.find("no free serial port (" + dev("ttyS0") + ": it is an active system"), 0u)
      << none_free;
  EXPECT_NE(none_free.find(dev("ttyS1") + ": process 812 (agetty) holds it open"),
            std::string::npos)
      << none_free;

  EXPECT_EQ(open_fault("", root_ / "nowhere"),
            "no serial port was found; plug in the tester's USB serial adapter (or its cable into "
            "a serial port) and start again, or name the port with --port");
}

// --reconnect: a name that names a device again is taken back only for the same device. A USB
// adapter is known by its vendor, product, serial number and interface, whichever ttyUSB it
// comes back as; any other port by its device number.
TEST_F(FakeSystem, APortBackUnderItsNameIsTakenOnlyForTheSameDevice) {
  for (const char* adapter : {"1-1", "1-2"}) {
    const std::string usb = std::string("pci/usb1/") + adapter;
    const std::string name = adapter == std::string("1-1") ? "ttyUSB0" : "ttyUSB1";
    tty(name, usb + "/" + adapter + ":1.0/" + name, nullptr);
    file("sys/devices/" + usb + "/idVendor", "0403");
    file("sys/devices/" + usb + "/idProduct", "6001");
    file("sys/devices/" + usb + "/serial", adapter == std::string("1-1") ? "A1B2C3" : "D4E5F6");
  }
  two_uarts();
  const std::string tester = "USB 0403:6001 serial A1B2C3 interface 1.0";
  const std::string not_a_serial_device = dev("tester") + ": not a serial device";
  auto point_tester_at = [&](const std::string& name) {
    fs::remove(root_ / "dev" / "tester");
    fs::create_symlink(name, root_ / "dev" / "tester");
  };

  point_tester_at("ttyUSB0");
  SerialDevice device(dev("tester"), root_);
  EXPECT_EQ(open_fault(device).find(not_a_serial_device), 0u);  // the nodes are plain files
  point_tester_at("ttyUSB1");                                   // another adapter of the same make
  EXPECT_EQ(open_fault(device),
            "not the tester's device (now USB 0403:6001 serial D4E5F6 "
            "interface 1.0, was " +
                tester + "): " + dev("tester"));
  point_tester_at("ttyS1");
  EXPECT_EQ(open_fault(device),
            "not the tester's device (now device 4:65, was " + tester + "): " + dev("tester"));
  file("sys/devices/pci/usb1/1-2/serial", "A1B2C3");  // the tester's adapter, back as ttyUSB1
  point_tester_at("ttyUSB1");
  EXPECT_EQ(open_fault(device).find(not_a_serial_device), 0u);

  SerialDevice uart(dev("ttyS1"), root_);
  EXPECT_EQ(open_fault(uart).find(dev("ttyS1") + ": not a serial device"), 0u);
  file("sys/class/tty/ttyS1/dev", "4:66");
  EXPECT_EQ(open_fault(uart),
            "not the tester's device (now device 4:66, was device 4:65): " + dev("ttyS1"));
}

TEST(FormatPortList, OneAlignedLineAPortOrALineSayingThereAreNone) {
  EXPECT_EQ(format_port_list({}), "No serial ports found on this system.\n");
  const std::vector<PortInfo> ports = {
      port("/dev/ttyS0", "serial8250"),
      port("/dev/ttyUSB0", "ftdi_sio", "/dev/serial/by-id/usb-FTDI-port0"),
      port("/dev/ttyS10"),
  };
  EXPECT_EQ(format_port_list(ports),
            "/dev/ttyS0    serial8250\n"
            "/dev/ttyUSB0  ftdi_sio\n"
            "    /dev/serial/by-id/usb-FTDI-port0\n"
            "/dev/ttyS10\n");
}

// Within 80 columns: the ports it would take first, the others after them with their reason.
TEST(FormatPortList, ListsTheRefusedPortsLastWithTheirReasonAndEveryLineWithin80Columns) {
  std::vector<PortInfo> ports = {port("/dev/ttyS0", "serial8250"), usb_port("/dev/ttyUSB0", 16),
                                 usb_port("/dev/ttyUSB1", 1)};
  ports[0].refusal =
      "it is an active system console (the kernel writes its messages there: console=ttyS0)";
  ports[2].product = "CP2102N USB to UART Bridge Controller with a name that goes on and on";
  const std::string list = format_port_list(ports);
  EXPECT_EQ(list,
            "/dev/ttyUSB0  ftdi_sio    FTDI FT232R USB UART\n"
            "    latency timer 16 ms holds every echo that long; lower it:\n"
            "    echo 1 | sudo tee /sys/bus/usb-serial/devices/ttyUSB0/latency_timer\n"
            "/dev/ttyUSB1  ftdi_sio\n"
            "    FTDI CP2102N USB to UART Bridge Controller with a name that goes on and on\n"
            "\n"
            "Not taken:\n"
            "/dev/ttyS0    serial8250\n"
            "    it is an active system console (the kernel writes its messages there:\n"
            "    console=ttyS0)\n");
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

  ports.erase(ports.begin() + 1, ports.end());
  EXPECT_EQ(format_port_list(ports).find("No serial port here is free for the tester.\n\n"
                                         "Not taken:\n/dev/ttyS0"),
            0u);
}

}  // namespace
}  // namespace vosklar
