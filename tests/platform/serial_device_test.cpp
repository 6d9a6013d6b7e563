#include "platform/serial_device.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "base/fault.hpp"

// A pseudo-terminal has no driver settings (TIOCGSERIAL fails on it), so this test program is
// linked with every ioctl going through here (-Wl,--wrap=ioctl): while `serial_driver.present`,
// the two serial_struct requests answer from a made-up UART driver, everything else goes on.
struct FakeSerialDriver {
  bool present = false;
  bool refuses_changes = false;
  serial_struct settings{};
  int changes = 0;  // TIOCSSERIAL requests, refused ones included
};
FakeSerialDriver serial_driver;

// The real call and its stand-in, by the names the linker's --wrap=ioctl gives them.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name, not ours to choose
extern "C" int __real_ioctl(int fd, unsigned long request, ...);
// NOLINTNEXTLINE(bugprone-reserved-identifier): the linker's name, not ours to choose
extern "C" int __wrap_ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (serial_driver.present && request == TIOCGSERIAL) {
    *static_cast<serial_struct*>(argument) = serial_driver.settings;
    return 0;
  }
  if (serial_driver.present && request == TIOCSSERIAL) {
    ++serial_driver.changes;
    if (serial_driver.refuses_changes) {
      errno = EPERM;
      return -1;
    }
    serial_driver.settings = *static_cast<const serial_struct*>(argument);
    return 0;
  }
  return __real_ioctl(fd, request, argument);
}

namespace vosklar {
namespace {

// A pseudo-terminal pair: the program's side opens the slave by its path, the test plays the
// tester on the master.
class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[256] = {};
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, nullptr), 0) << std::strerror(errno);
    path_ = name;
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }

  void close_far_end() {
    ::close(master_);
    master_ = -1;
  }

  // Everything the master receives within `wait_ms` after the last byte.
  std::vector<std::uint8_t> drain_master(int wait_ms = 100) {
    std::vector<std::uint8_t> got;
    pollfd watch{master_, POLLIN, 0};
    while (::poll(&watch, 1, wait_ms) > 0 && (watch.revents & POLLIN)) {
      std::uint8_t chunk[512];
      ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) break;
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }

  // Reads from the device until `count` bytes came or a second passed.
  static std::vector<std::uint8_t> read_from(SerialDevice& device, std::size_t count) {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::uint8_t room[64];
      PortRead read = device.read(room, sizeof room);
      EXPECT_FALSE(read.gone);
      EXPECT_FALSE(read.line_fault);
      got.insert(got.end(), room, room + read.count);
      if (read.count == 0) {
        pollfd watch{device.poll_fd(), POLLIN, 0};
        ::poll(&watch, 1, 20);
      }
    }
    return got;
  }

  static std::vector<std::uint8_t> every_byte() {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(256);
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
    return bytes;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// The detail of the Fault that `action` raised, failing the test if it raised another message.
template <typename Action>
std::string fault_detail(const char* message, Action action) {
  try {
    action();
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message, message);
    return fault.detail;
  }
  ADD_FAILURE() << "no fault raised";
  return {};
}

TEST_F(PtyLine, OpenSetsTheTestersLine) {
  SerialDevice device(path_);
  device.open();
  termios got{};
  ASSERT_EQ(::tcgetattr(slave_, &got), 0);
  EXPECT_EQ(cfgetispeed(&got), B2400);
  EXPECT_EQ(cfgetospeed(&got), B2400);
  EXPECT_EQ(got.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(got.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(got.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
  EXPECT_EQ(got.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(got.c_oflag & OPOST, 0u);
  EXPECT_EQ(got.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
  EXPECT_EQ(got.c_cc[VMIN], 0);
  EXPECT_EQ(got.c_cc[VTIME], 0);
  EXPECT_EQ(device.name(), path_);
}

TEST_F(PtyLine, EveryByteValuePassesUnchangedBothWays) {
  SerialDevice device(path_);
  device.open();
  const std::vector<std::uint8_t> bytes = every_byte();

  for (std::uint8_t byte : bytes) device.write(byte);
  EXPECT_EQ(drain_master(), bytes);

  ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(read_from(device, bytes.size() + 1), bytes);
  EXPECT_TRUE(drain_master(50).empty()) << "the device echoed what it received";
}

TEST_F(PtyLine, DataByteFFSplitAcrossReadsArrivesOnce) {
  SerialDevice device(path_);
  device.open();
  const std::uint8_t sent[] = {0xFF, 0x41, 0xFF};
  ASSERT_EQ(::write(master_, sent, sizeof sent), 3);
  std::vector<std::uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (got.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::uint8_t one;
    PortRead read = device.read(&one, 1);
    if (read.count == 1) got.push_back(one);
  }
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0xFF, 0x41, 0xFF}));
}

TEST_F(PtyLine, APseudoTerminalCountsItsModemLinesAsRaised) {
  SerialDevice device(path_);
  device.open();
  const ModemLines lines = device.modem_lines();
  EXPECT_TRUE(lines.cts);
  EXPECT_TRUE(lines.dsr);
}

TEST_F(PtyLine, ASecondOpenFindsThePortInUseAndLeavesTheFirstWorking) {
  SerialDevice first(path_);
  first.open();
  SerialDevice second(path_);
  const std::string detail = fault_detail(fault_text::device_unavailable, [&] { second.open(); });
  EXPECT_NE(detail.find(path_), std::string::npos) << detail;
  EXPECT_NE(detail.find("in use by another program"), std::string::npos) << detail;

  first.write('A');
  EXPECT_EQ(drain_master(), std::vector<std::uint8_t>{'A'});
  ASSERT_EQ(::write(master_, "B", 1), 1);
  EXPECT_EQ(read_from(first, 1), std::vector<std::uint8_t>{'B'});
}

// --reconnect: the name may lead to a pseudo-terminal that another program holds (its number
// given out again at once). It is not taken back until that program lets go of it.
TEST_F(PtyLine, APortBackThatAnotherProcessHoldsIsNotTakenUntilItIsLetGo) {
  SerialDevice device(path_);
  device.open();
  device.watch_for_return();
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::pause();  // holds the slave it inherited
    ::_exit(0);
  }
  const std::string detail = fault_detail(fault_text::device_unavailable, [&] { device.open(); });
  EXPECT_EQ(detail.find("process " + std::to_string(holder) + " ("), 0u) << detail;
  EXPECT_NE(detail.find(") holds it open: " + path_), std::string::npos) << detail;

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  device.open();
  device.write('D');
  EXPECT_EQ(drain_master(), std::vector<std::uint8_t>{'D'});
}

TEST_F(PtyLine, CloseReleasesThePort) {
  SerialDevice first(path_);
  first.open();
  first.close();
  first.close();

  SerialDevice again(path_);
  again.open();
  again.write('C');
  EXPECT_EQ(drain_master(), std::vector<std::uint8_t>{'C'});
}

// Whatever uses the port next (a getty, another terminal program) finds it as it was, after a
// normal close and after the unwinding of a fault alike.
TEST_F(PtyLine, ThePortIsGivenBackWithTheSettingsItHadWhenFound) {
  termios found{};
  ASSERT_EQ(::tcgetattr(slave_, &found), 0);
  cfsetispeed(&found, B9600);
  cfsetospeed(&found, B9600);
  found.c_lflag |= ICANON | ECHO | ISIG;
  found.c_iflag |= ICRNL | IXON;
  found.c_oflag |= OPOST | ONLCR;
  found.c_cc[VMIN] = 1;
  ASSERT_EQ(::tcsetattr(slave_, TCSANOW, &found), 0);
  ASSERT_EQ(::tcgetattr(slave_, &found), 0);

  auto same = [](const termios& a, const termios& b) {
    return cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
           a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
  };
  for (const bool through_fault : {false, true}) {
    termios now{};
    {
      SerialDevice device(path_);
      device.open();
      ASSERT_EQ(::tcgetattr(slave_, &now), 0);
      EXPECT_FALSE(same(now, found));
      if (!through_fault) device.close();
    }
    ASSERT_EQ(::tcgetattr(slave_, &now), 0);
    EXPECT_TRUE(same(now, found)) << (through_fault ? "after unwinding" : "after close");
  }
}

// Low latency is asked of a driver that does not have it, and the driver's settings are given
// back as found at close; a driver that has it already, or refuses it, is left alone.
TEST_F(PtyLine, LowLatencyIsAskedForAtOpenAndTheDriversSettingsGivenBackAtClose) {
  struct Case {
    const char* what;
    int found_flags;
    bool refuses;
    int flags_while_open;
    int changes;  // asked of the driver, at open and close together
  };
  const int other = ASYNC_SPD_HI | ASYNC_SKIP_TEST;  // the driver's own flags, kept throughout
  const Case cases[] = {
      {"as a UART comes", other, false, other | ASYNC_LOW_LATENCY, 2},
      {"low latency already", other | ASYNC_LOW_LATENCY, false, other | ASYNC_LOW_LATENCY, 0},
      {"changes refused", other, true, other, 1},
  };
  for (const Case& c : cases) {
    serial_driver = {};
    serial_driver.present = true;
    serial_driver.refuses_changes = c.refuses;
    serial_driver.settings.flags = c.found_flags;
    serial_driver.settings.baud_base = 115200;
    serial_driver.settings.custom_divisor = 48;
    {
      SerialDevice device(path_);
      device.open();
      EXPECT_EQ(serial_driver.settings.flags, c.flags_while_open) << c.what;
      device.close();
    }
    EXPECT_EQ(serial_driver.settings.flags, c.found_flags) << c.what << ": after close";
    EXPECT_EQ(serial_driver.settings.baud_base, 115200) << c.what;
    EXPECT_EQ(serial_driver.settings.custom_divisor, 48) << c.what;
    EXPECT_EQ(serial_driver.changes, c.changes) << c.what;
  }
  serial_driver = {};
}

TEST_F(PtyLine, DrainingAWrittenLineEndsInTime) {
  SerialDevice device(path_);
  device.open();
  device.write('A');
  struct WallClock : Clock {
    std::int64_t now_ms() override {
      using namespace std::chrono;
      return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void sleep_ms(int ms) override { ::poll(nullptr, 0, ms); }
  } clock;
  EXPECT_TRUE(device.drain(clock, 1'000));
  EXPECT_EQ(drain_master(), std::vector<std::uint8_t>{'A'});
}

TEST_F(PtyLine, FarEndClosedIsAVanishedDevice) {
  SerialDevice device(path_);
  device.open();
  close_far_end();

  std::uint8_t room[16];
  PortRead read = device.read(room, sizeof room);
  EXPECT_TRUE(read.gone);
  EXPECT_EQ(read.count, 0u);

  const std::string detail = fault_detail(fault_text::device_io_error, [&] { device.write('x'); });
  EXPECT_NE(detail.find("went away"), std::string::npos) << detail;
  device.close();
}

TEST_F(PtyLine, AQuietLineReadsNothingAndIsNotGone) {
  SerialDevice device(path_);
  device.open();
  std::uint8_t room[16];
  PortRead read = device.read(room, sizeof room);
  EXPECT_EQ(read.count, 0u);
  EXPECT_FALSE(read.gone);
  EXPECT_FALSE(read.line_fault);
}

TEST(SerialDeviceOpen, AMissingPortNamesItselfAndTheWayToAnother) {
  SerialDevice device("/dev/vosklar-no-such-port");
  const std::string detail = fault_detail(fault_text::device_unavailable, [&] { device.open(); });
  EXPECT_NE(detail.find("/dev/vosklar-no-such-port: no such serial port"), std::string::npos)
      << detail;
  EXPECT_NE(detail.find("--port"), std::string::npos) << detail;
  EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
}

TEST(SerialDeviceOpen, AFileThatIsNoTerminalIsNotASerialDevice) {
  SerialDevice device("/dev/null");
  const std::string detail = fault_detail(fault_text::device_unavailable, [&] { device.open(); });
  EXPECT_NE(detail.find("/dev/null: not a serial device"), std::string::npos) << detail;
}

// The causes a test cannot bring about on its own (it may run as root, with no real port).
TEST(SerialDeviceOpen, EachCauseTellsTheOperatorWhatToDo) {
  std::vector<PortInfo> two_ports(2);
  two_ports[0].path = "/dev/ttyS1";
  two_ports[0].driver = "serial8250";
  two_ports[1].path = "/dev/ttyUSB0";
  two_ports[1].by_id = "/dev/serial/by-id/usb-x";
  two_ports[1].driver = "ftdi_sio";
  std::vector<PortInfo> refused_and_free = two_ports;
  refused_and_free[0].refusal = "it is an active system console";
  const std::vector<PortInfo> all_refused(refused_and_free.begin(), refused_and_free.begin() + 1);
  struct Case {
    int error;
    std::vector<PortInfo> ports;
    std::vector<std::string> wanted;
    std::string group = {};
  };
  const Case cases[] = {
      {EACCES,
       {},
       {"/dev/ttyS0: permission denied", "the dialout group", "sudo usermod -aG dialout $USER",
        "log in again"},
       "dialout"},
      {EPERM, {}, {"permission denied", "the uucp group", "sudo usermod -aG uucp $USER"}, "uucp"},
      // No group may read and write it: joining one would not help.
      {EACCES, {}, {"permission denied", "ls -l /dev/ttyS0", "administrator"}},
      {EBUSY, {}, {"/dev/ttyS0: in use by another program"}},
      {EWOULDBLOCK, {}, {"in use by another program"}},
      {ENXIO,
       two_ports,
       {"no such serial port", "/dev/ttyS1, /dev/ttyUSB0", "--port", "--list-ports"}},
      // Only a port it would take is offered.
      {ENXIO, refused_and_free, {"; ports here: /dev/ttyUSB0; choose one"}},
      {ENXIO, all_refused, {"no port here is free for the tester (see --list-ports", "--port"}},
      {ENODEV, {}, {"no such serial port", "no serial ports", "--port"}},
      {ENOTTY, {}, {"not a serial device"}},
      {EMFILE, {}, {"/dev/ttyS0: cannot open it (", std::strerror(EMFILE)}},
  };
  for (const Case& c : cases) {
    const std::string detail =
        open_failure_detail("/dev/ttyS0", "open it", c.error, c.ports, c.group);
    EXPECT_EQ(detail.find('\n'), std::string::npos) << detail;
    for (const std::string& part : c.wanted)
      EXPECT_NE(detail.find(part), std::string::npos) << "errno " << c.error << ": " << detail;
  }
}

// The group to join is the one that owns the device, when that group may read and write it.
TEST(SerialDeviceOpen, TheAccessGroupIsTheDevicesOwnGroup) {
  const std::string path =
      ::testing::TempDir() + "vosklar-access-group-" + std::to_string(::getpid());
  ASSERT_EQ(::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  const group* ours = ::getgrgid(::getegid());
  ASSERT_NE(ours, nullptr);
  ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
  EXPECT_EQ(device_access_group(path), ours->gr_name);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);  // its group may read it, not write it
  EXPECT_EQ(device_access_group(path), "");
  ::unlink(path.c_str());
  EXPECT_EQ(device_access_group(path), "");
}

struct MarkCase {
  const char* what;
  std::vector<std::vector<std::uint8_t>> reads;
  std::vector<std::uint8_t> bytes;
  std::vector<bool> faults;  // per read
};

TEST(LineMarkDecoder, TurnsMarksBackIntoBytesAndFaults) {
  const MarkCase cases[] = {
      {"plain bytes", {{0x00, 0x1A, 0x0D, 0x0A, 0x7F}}, {0x00, 0x1A, 0x0D, 0x0A, 0x7F}, {false}},
      {"doubled FF is one data byte", {{0x41, 0xFF, 0xFF, 0x42}}, {0x41, 0xFF, 0x42}, {false}},
      {"break", {{0x41, 0xFF, 0x00, 0x00, 0x42}}, {0x41, 0x80, 0x42}, {true}},
      {"framing error keeps its byte with the top bit", {{0xFF, 0x00, 0x35}}, {0xB5}, {true}},
      {"FF split across reads", {{0x41, 0xFF}, {0xFF, 0x42}}, {0x41, 0xFF, 0x42}, {false, false}},
      {"break split after FF 00", {{0xFF, 0x00}, {0x00}}, {0x80}, {false, true}},
      {"break split after FF", {{0xFF}, {0x00, 0x00, 0x43}}, {0x80, 0x43}, {false, true}},
      {"a mark the line never makes", {{0xFF, 0x41}}, {0xC1}, {true}},
  };
  for (const MarkCase& c : cases) {
    LineMarkDecoder decoder;
    std::vector<std::uint8_t> out;
    std::vector<bool> faults;
    for (std::vector<std::uint8_t> read : c.reads) {
      LineMarkDecoder::Result result = decoder.decode(read.data(), read.size());
      ASSERT_LE(result.count, read.size()) << c.what;
      out.insert(out.end(), read.begin(), read.begin() + static_cast<std::ptrdiff_t>(result.count));
      faults.push_back(result.line_fault);
    }
    EXPECT_EQ(out, c.bytes) << c.what;
    EXPECT_EQ(faults, c.faults) << c.what;
  }
}

}  // namespace
}  // namespace vosklar
