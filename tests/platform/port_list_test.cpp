#include "platform/port_list.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vosklar {
namespace {

namespace fs = std::filesystem;

// A made-up system: sysfs entries for the ttys, their device directories with driver links as
// the kernel draws them, device nodes (plain files will do) and stable by-id names.
class FakeSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("vosklar-ports-" + std::to_string(::getpid()) + "-" +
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

TEST(FormatPortList, OneAlignedLineAPortOrALineSayingThereAreNone) {
  EXPECT_EQ(format_port_list({}), "No serial ports found on this system.\n");
  const std::vector<PortInfo> ports = {
      {"/dev/ttyS0", "", "serial8250"},
      {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI-port0", "ftdi_sio"},
      {"/dev/ttyS10", "", ""},
  };
  EXPECT_EQ(format_port_list(ports),
            "/dev/ttyS0    serial8250\n"
            "/dev/ttyUSB0  ftdi_sio    /dev/serial/by-id/usb-FTDI-port0\n"
            "/dev/ttyS10\n");
}

}  // namespace
}  // namespace vosklar
