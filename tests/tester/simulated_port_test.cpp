#include "tester/simulated_port.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vosklar {
namespace {

struct FakeClock : Clock {
  std::int64_t ms = 0;
  std::int64_t now_ms() override { return ms; }
  void sleep_ms(int pause) override { ms += pause; }
};

struct SimulatedPortTest : testing::Test {
  FakeClock clock;
  std::unique_ptr<SerialPort> port;
  void start(TesterBehaviour behaviour = TesterBehaviour::normal) {
    port = make_simulated_port(clock, behaviour);
    port->open();
  }
  std::string read_all(PortRead* last = nullptr) {
    std::array<std::uint8_t, 1024> room{};
    const PortRead got = port->read(room.data(), room.size());
    if (last) *last = got;
    return std::string(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(got.count));
  }
  // Sends a frame the console's way: a byte, then wait until its echo is in.
  std::string send_frame(const std::string& frame) {
    std::string echoes;
    for (char c : frame) {
      port->write(static_cast<std::uint8_t>(c));
      clock.sleep_ms(port->wake_in_ms());
      echoes += read_all();
    }
    return echoes;
  }
  std::string collect_reply() {
    std::string reply;
    for (int wake = port->wake_in_ms(); wake >= 0; wake = port->wake_in_ms()) {
      clock.sleep_ms(wake);
      reply += read_all();
    }
    return reply;
  }
};

TEST_F(SimulatedPortTest, AnEchoComesTwoByteTimesAfterTheWrite) {
  start();
  clock.ms = 100;
  port->write('0');
  EXPECT_EQ(port->wake_in_ms(), 9);  // 8.334 ms, rounded up
  clock.ms = 108;
  EXPECT_EQ(read_all(), "");
  EXPECT_EQ(port->wake_in_ms(), 1);
  clock.ms = 109;
  EXPECT_EQ(read_all(), "0");
  EXPECT_EQ(port->wake_in_ms(), -1);
}

// On a clock that tells microseconds the line keeps its pace to the microsecond: an echo is
// due two byte times (8,334 us) after the write, not at the next whole millisecond.
TEST(SimulatedPortTiming, KeepsThePaceToTheMicrosecond) {
  struct MicroClock : Clock {
    std::int64_t us = 100'400;
    std::int64_t now_ms() override { return us / 1000; }
    std::int64_t now_us() override { return us; }
    void sleep_ms(int pause) override { us += std::int64_t{pause} * 1000; }
  } clock;
  const auto port = make_simulated_port(clock, TesterBehaviour::normal);
  port->open();
  port->write('0');
  EXPECT_EQ(port->wake_in_us(), 8334);
  std::array<std::uint8_t, 4> room{};
  clock.us += 8333;
  EXPECT_EQ(port->read(room.data(), room.size()).count, 0u);
  EXPECT_EQ(port->wake_in_us(), 1);
  clock.us += 1;
  EXPECT_EQ(port->read(room.data(), room.size()).count, 1u);
  EXPECT_EQ(room[0], '0');
}

TEST_F(SimulatedPortTest, BytesWrittenTogetherArePacedOnTheLine) {
  start();
  port->write('0');
  port->write('5');
  clock.ms = 9;
  EXPECT_EQ(read_all(), "0");
  EXPECT_EQ(port->wake_in_ms(), 4);  // the second echo is done at 12.5 ms
  clock.ms = 13;
  EXPECT_EQ(read_all(), "5");
}

TEST_F(SimulatedPortTest, ReadTakesNoMoreThanItsRoom) {
  start();
  for (char c : std::string("0101")) port->write(static_cast<std::uint8_t>(c));
  clock.ms = 1000;
  std::array<std::uint8_t, 3> room{};
  EXPECT_EQ(port->read(room.data(), room.size()).count, 3u);
  EXPECT_EQ(port->wake_in_ms(), 0);
  EXPECT_EQ(read_all(), "1");
}

TEST_F(SimulatedPortTest, AFrameGetsItsEchoesAndThenItsReply) {
  start();
  EXPECT_EQ(send_frame("0101FF018A00830166"), "0101FF018A00830166");
  EXPECT_EQ(collect_reply().substr(0, 6), "010000");
  EXPECT_EQ(send_frame("0301FF018A00830166"), "0301FF018A00830166");
  const std::string reply = collect_reply();
  ASSERT_EQ(reply.size(), 34u);
  EXPECT_EQ(reply.substr(0, 6), "0101FF");
  EXPECT_TRUE(port->drain(clock, 0));
  EXPECT_EQ(port->name(), "simulated tester");
}

TEST_F(SimulatedPortTest, TheReplyTakesItsTimeOnTheLine) {
  start();
  send_frame("0501FF018A00830166");
  const std::int64_t last_echo_ms = clock.ms;
  collect_reply();
  // 34 bytes at 4.167 ms each, after the tester's own moment to measure.
  EXPECT_GE(clock.ms - last_echo_ms, 142);
  EXPECT_LE(clock.ms - last_echo_ms, 142 + 30);
}

TEST_F(SimulatedPortTest, ALineFaultMarksTheDamagedByte) {
  start(TesterBehaviour::line_fault);
  EXPECT_EQ(send_frame("0501FF018A00830166"), "0501FF018A00830166");
  clock.ms += 1000;
  PortRead got;
  const std::string reply = read_all(&got);
  EXPECT_TRUE(got.line_fault);
  ASSERT_EQ(reply.size(), 34u);
  EXPECT_EQ(static_cast<std::uint8_t>(reply[0]), '0' | 0x80);
  EXPECT_EQ(reply.substr(1, 1), "1");
}

TEST_F(SimulatedPortTest, AGoneTesterIsReportedAfterItsEchoes) {
  start(TesterBehaviour::gone);
  std::string echoes;
  PortRead got;
  for (char c : std::string("0501FF018A00830166")) {
    port->write(static_cast<std::uint8_t>(c));
    clock.sleep_ms(port->wake_in_ms());
    echoes += read_all(&got);
  }
  EXPECT_EQ(echoes, "0501FF018A00830166");
  EXPECT_TRUE(got.gone);
  EXPECT_FALSE(port->modem_lines().dsr);
  clock.ms += 1000;
  read_all(&got);
  EXPECT_TRUE(got.gone);
}

TEST_F(SimulatedPortTest, ModemLinesFollowTheBehaviour) {
  start(TesterBehaviour::no_dsr);
  EXPECT_FALSE(port->modem_lines().dsr);
  start(TesterBehaviour::drop_cts);
  EXPECT_TRUE(port->modem_lines().cts);
  send_frame("0501FF018");
  EXPECT_FALSE(port->modem_lines().cts);
  start();
  send_frame("0501FF018A00830166");
  EXPECT_TRUE(port->modem_lines().cts);
  EXPECT_TRUE(port->modem_lines().dsr);
}

TEST_F(SimulatedPortTest, AClosedPortCarriesNothing) {
  start();
  port->close();
  port->write('0');
  clock.ms += 1000;
  EXPECT_EQ(read_all(), "");
  EXPECT_EQ(port->wake_in_ms(), -1);
}

}  // namespace
}  // namespace vosklar
