#include "control/sweep_run.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>

#include "analysis/operating_point.hpp"
#include "console/console.hpp"
#include "control/program.hpp"
#include "control/valve_test_run.hpp"
#include "inventory/inventory.hpp"
#include "link/line_trace.hpp"
#include "link/serial_channel.hpp"
#include "plan/sweep_plan.hpp"
#include "support/fakes.hpp"
#include "support/temp_folder.hpp"
#include "tester/simulated_port.hpp"

namespace vosklar {
namespace {

using testing::FakeIo;

// The simulated tester behind a port that keeps every byte the console put on the line.
class RecordingPort : public SerialPort {
 public:
  RecordingPort(Clock& clock, TesterBehaviour behaviour)
      : inner_(clock, behaviour), clock_(clock) {}
  void open() override {
    inner_.open();
    away_ = false;
  }
  // The tester answers, but an answer to `drop_replies_to` is lost on the way back: only the
  // echoes come.
  PortRead read(std::uint8_t* into, std::size_t room) override {
    if (away_) return {0, false, true};
    PortRead got = inner_.read(into, room);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < got.count; ++i) {
      if (echoes_due_ > 0) {
        --echoes_due_;
        into[kept++] = garbled_.erase(++echoes_read_) != 0 ? '?' : into[i];
      } else if (!mute_) {
        into[kept++] = into[i];
      }
    }
    got.count = kept;
    return got;
  }
  void write(std::uint8_t byte) override {
    if (away_) raise_device_gone(name() + ": the device went away (Input/output error)");
    written.push_back(static_cast<char>(byte));
    if (byte == 27) frame_.clear();
    if (byte != 27) {
      ++echoes_due_;
      ++echoes_written_;
      frame_ += static_cast<char>(byte);
      if (frame_ == "06" && garble_all_off > 0) {
        --garble_all_off;
        garbled_.insert(echoes_written_);
      }
      if (frame_ == "06" && back_after_ms) {
        away_ = true;
        back_at_ = clock_.now_ms() + *back_after_ms;
        back_after_ms.reset();
      }
    }
    if (frame_.size() == 1) mute_ = false;
    if (frame_.size() == 18) {
      mute_ = drop_replies_to && frame_.substr(0, 2) == drop_replies_to;
      frame_.clear();
    }
    inner_.write(byte);
  }
  ModemLines modem_lines() override { return inner_.modem_lines(); }
  bool drain(Clock&, int) override { return true; }
  void discard_output() override {}
  void close() override { inner_.close(); }
  void watch_for_return() override {}
  bool may_be_back() override { return away_ && back_at_ >= 0 && clock_.now_ms() >= back_at_; }
  std::int64_t wake_in_us() const override {
    if (away_) return std::max<std::int64_t>(0, back_at_ - clock_.now_ms()) * 1000;
    return inner_.wake_in_us();
  }
  std::string name() const override { return inner_.name(); }

  // The frames sent, reset bytes as "<reset>", a frame cut short as far as it went.
  std::vector<std::string> frames() const {
    std::vector<std::string> out;
    std::string frame;
    for (char c : written) {
      if (c == 27) {
        if (!frame.empty()) out.push_back(std::exchange(frame, {}));
        out.push_back("<reset>");
        continue;
      }
      frame += c;
      if (frame.size() == 18) out.push_back(std::exchange(frame, {}));
    }
    return out;
  }
  std::string written;
  const char* drop_replies_to = nullptr;
  int garble_all_off = 0;  // all-off frames whose second character comes back as '?'
  // Set: the port goes away at the all-off's second character (a USB adapter pulled) and is
  // back after this long (never: a very long time).
  std::optional<std::int64_t> back_after_ms;

 private:
  SimulatedPort inner_;
  Clock& clock_;
  bool away_ = false;
  std::int64_t back_at_ = -1;
  std::string frame_;
  bool mute_ = false;
  int echoes_due_ = 0;
  int echoes_written_ = 0;
  int echoes_read_ = 0;
  std::set<int> garbled_;  // the echoes, counted from 1, that come back wrong
};

// A whole program around a sweep, for what run() makes of it: the console after it, the exit.
struct WholeRun {
  explicit WholeRun(const SweepSettings& settings) { program.inputs.sweep = &settings; }
  FakeIo io;
  RecordingPort port{io, TesterBehaviour::normal};
  Console console = testing::cleared_console();
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};
};

struct SweepScenario : ::testing::Test {
  FakeIo io;
  RecordingPort port{io, TesterBehaviour::normal};
  Console console = testing::cleared_console();
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};
  SweepSettings settings;
  SweepResult result;

  void SetUp() override {
    const SweepPlanReading plan = parse_sweep_plan("anode=100:300:100,grid=-2:0:2");
    ASSERT_EQ(plan.error, "");
    settings.points = sweep_points(plan.plan, built_in_setpoints());
    settings.swept = {Supply::anode, Supply::grid};
    settings.warm_up_s = 2;
    open(channel);
  }
  std::string frame(std::string_view code, float anode, float grid) const {
    CodeTexts texts;
    Setpoints s = built_in_setpoints();
    setpoint(s, Supply::anode).value = anode;
    setpoint(s, Supply::grid).value = grid;
    for (Supply supply : all_supplies)
      texts[static_cast<std::size_t>(supply)] =
          code_hex(converter_code(supply, setpoint(s, supply).value));
    return make_frame(code, texts);
  }
};

TEST_F(SweepScenario, BeforeEachPointInOrderThenAllOff) {
  run_sweep(program, settings, result);
  EXPECT_EQ(result.end, SweepEnd::completed);
  EXPECT_EQ(result.measured, 6u);
  EXPECT_EQ(result.all_off, AllOff::confirmed);
  const std::vector<std::string> expected{
      frame("01", 100, -2), frame("02", 100, -2), frame("02", 200, -2), frame("02", 300, -2),
      frame("02", 100, 0),  frame("02", 200, 0),  frame("02", 300, 0),  "<reset>",
      frame("06", 300, 0)};
  EXPECT_EQ(port.frames(), expected);
  // The console shows the last point as it would after the keys: its setpoints, its frame.
  EXPECT_EQ(row_text(console, 6).substr(10, 5), "300.0");
  EXPECT_EQ(row_text(console, 6).substr(42, 5), "  0.0");
  EXPECT_EQ(row_text(console, 17).substr(20, 18), frame("06", 300, 0));
  // The measured points carry the frames' setpoints and currents that grow with the anode
  // voltage and the grid's (the 1X field: this EL84 leaves the 5X range).
  ASSERT_EQ(result.table.records.size(), 6u);
  const auto& records = result.table.records;
  EXPECT_EQ(records[5].point, 6);
  EXPECT_EQ(records[5].setpoint_v, (std::array<float, 4>{300, 154, 0, 6.3f}));
  EXPECT_GT(records[2].scaled[5], records[0].scaled[5]);
  EXPECT_GT(records[3].scaled[5], records[0].scaled[5]);
  EXPECT_EQ(program.point, 0);  // what is measured by hand afterwards is no sweep point
}

TEST_F(SweepScenario, TheStatusLineCountsDownAndFollowsThePoints) {
  run_sweep(program, settings, result);
  const auto shown = [&](const std::string& text) {
    return std::find(io.statuses.begin(), io.statuses.end(), text) != io.statuses.end();
  };
  EXPECT_TRUE(shown("sending (01) before the sweep; Esc stops, all off"));
  EXPECT_TRUE(shown("warming up: 2 s left; Esc stops, all off"));
  EXPECT_TRUE(shown("warming up: 1 s left; Esc stops, all off"));
  EXPECT_TRUE(shown("point 1 of 6: anode 100 V, grid -2 V; about 3 s left; Esc stops, all off"));
  EXPECT_TRUE(shown("point 6 of 6: anode 300 V, grid 0 V; about 1 s left; Esc stops, all off"));
  EXPECT_EQ(io.status_line, "all off (06) sent; sweep done: 6 points");
  EXPECT_EQ(result.summary, io.status_line);
}

TEST_F(SweepScenario, EscStopsAtOnceAndAllOffGoesOut) {
  io.type(key::escape, 3500);  // during the second or third point
  run_sweep(program, settings, result);
  EXPECT_EQ(result.end, SweepEnd::stopped_by_key);
  EXPECT_EQ(result.all_off, AllOff::confirmed);
  EXPECT_LT(result.measured, 6u);
  EXPECT_EQ(port.frames().back(),
            frame("06", setpoint(settings.points[result.measured], Supply::anode).value,
                  setpoint(settings.points[result.measured], Supply::grid).value));
  EXPECT_EQ(io.status_line, "all off (06) sent; sweep stopped: Esc; " +
                                std::to_string(result.measured) + " of 6 points");
}

TEST_F(SweepScenario, TheKeysTakenDuringASweepAreInTheLineTrace) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vosklar-sweep-trace-" + std::to_string(::getpid()) + ".txt"))
                               .string();
  LineTrace trace;
  ASSERT_EQ(open_trace(trace, path, io), "");
  channel.trace = &trace;
  io.type('x', 500);           // in the warm-up: not the sweep's business, but taken
  io.type(key::escape, 3500);  // during a point: stops the sweep
  run_sweep(program, settings, result);
  channel.trace = nullptr;
  close_trace(trace);
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  EXPECT_NE(text.find(" key 120 "), std::string::npos) << text.substr(0, 400);
  EXPECT_NE(text.find(" key 27 "), std::string::npos) << text.substr(0, 400);
}

TEST_F(SweepScenario, EscDuringTheWarmUp) {
  io.type(key::ctrl_c, 1000);
  run_sweep(program, settings, result);
  EXPECT_EQ(result.measured, 0u);
  EXPECT_EQ(port.frames(),
            (std::vector<std::string>{frame("01", 100, -2), "<reset>", frame("06", 100, -2)}));
  EXPECT_EQ(io.status_line, "all off (06) sent; sweep stopped: Ctrl+C; 0 of 6 points");
}

// A point over --max-watts ends its curve, as a curve tracer draws a family up to the limit:
// the next value of the grid starts its own curve from its first point.
TEST_F(SweepScenario, APointBeyondTheDissipationEndsItsCurveOnly) {
  // The EL84 takes less than 12 W at 200 V and 15.9 W at 300 V with the grid at -2 V; 15.0 W
  // at 200 V with the grid at 0 V.
  settings.max_watts = 12.0f;
  settings.points =
      sweep_points(parse_sweep_plan("anode=100:400:100,grid=-2:0:2").plan, built_in_setpoints());
  run_sweep(program, settings, result);
  EXPECT_EQ(result.end, SweepEnd::completed);
  EXPECT_EQ(result.all_off, AllOff::confirmed);
  std::vector<std::string> points;
  for (const std::string& f : port.frames())
    if (f.substr(0, 2) == "02") points.push_back(f);
  EXPECT_EQ(points, (std::vector<std::string>{frame("02", 100, -2), frame("02", 200, -2),
                                              frame("02", 300, -2), frame("02", 100, 0),
                                              frame("02", 200, 0)}));
  EXPECT_EQ(result.measured, 5u);
  EXPECT_EQ(result.skipped, 3u);
  EXPECT_NE(std::find_if(io.statuses.begin(), io.statuses.end(),
                         [](const std::string& line) {
                           return line ==
                                  "point 3 of 8: 15.9 W on the anode, over 12 W; the rest of "
                                  "its curve skipped";
                         }),
            io.statuses.end());
  EXPECT_EQ(io.status_line, "all off (06) sent; sweep done: 5 of 8 points, 3 skipped over 12 W");
}

// A plan of many points at fine steps says on 80 columns which point it is at
// and which key stops it, leaving out what says least.
TEST_F(SweepScenario, ALongPlansStatusLinesFitTheConsoleWithTheKeyThatStopsIt) {
  const SweepPlanReading plan = parse_sweep_plan("anode=237.5:400:1,grid=-2.25:0:0.25");
  ASSERT_EQ(plan.error, "");
  settings.points = sweep_points(plan.plan, built_in_setpoints());
  settings.max_watts = 1.0f;
  io.type(key::escape, 4000);
  run_sweep(program, settings, result);
  ASSERT_EQ(result.end, SweepEnd::stopped_by_key);
  bool over_limit_said = false;
  for (const std::string& line : io.statuses) {
    EXPECT_LE(line.size(), 80u) << line;
    if (line.starts_with("point ") && line.find(" over 1 W") == std::string::npos) {
      EXPECT_NE(line.find("; Esc stops"), std::string::npos) << line;
    }
    over_limit_said = over_limit_said || line.ends_with("; the rest of its curve skipped");
  }
  EXPECT_TRUE(over_limit_said);
  EXPECT_NE(std::find(io.statuses.begin(), io.statuses.end(),
                      "point 1 of 1630: anode 237.5 V, grid -2.25 V; about 12 min 14 s left; "
                      "Esc stops"),
            io.statuses.end());
}

// Only Esc and Ctrl+C are the operator's business during a sweep: another key ends no wait,
// and the point goes on as if nothing was pressed (it used to fail, reset and start again).
TEST_F(SweepScenario, AStrayKeyEndsNoWait) {
  settings.warm_up_s = 0;
  for (int i = 0; i < 40; ++i) io.type(i % 2 ? 'x' : key::f9, 25);  // through every point
  run_sweep(program, settings, result);
  EXPECT_EQ(result.end, SweepEnd::completed);
  EXPECT_EQ(result.measured, 6u);
  const std::vector<std::string> frames = port.frames();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "<reset>"), 1);  // the all-off's
}

TEST_F(SweepScenario, AReplyThatNeverComesGetsOneResetAndOneRetry) {
  port.drop_replies_to = "02";
  settings.warm_up_s = 0;
  run_sweep(program, settings, result);
  EXPECT_EQ(result.end, SweepEnd::no_reply);
  EXPECT_EQ(port.frames(),
            (std::vector<std::string>{frame("01", 100, -2), frame("02", 100, -2), "<reset>",
                                      frame("01", 100, -2), frame("02", 100, -2), "<reset>",
                                      frame("06", 100, -2)}));
  EXPECT_EQ(io.status_line,
            "all off (06) sent; sweep stopped: no reply to (02) after a reset and a retry; 0 of 6 "
            "points");
}

// A command before the sweep that goes unanswered is not what the line names while the
// all-off goes out.
TEST_F(SweepScenario, TheAllOffIsNamedWhileItGoesOut) {
  port.drop_replies_to = "01";
  run_sweep(program, settings, result);
  EXPECT_EQ(result.end, SweepEnd::no_reply);
  ASSERT_GE(io.statuses.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(io.statuses.end() - 3, io.statuses.end()),
            (std::vector<std::string>{
                "sending (01) before the sweep; Esc stops, all off", "sending all off (06)",
                "all off (06) sent; sweep stopped: no reply to (01) after a reset and a retry; 0 "
                "of 6 points"}));
}

// An echo of the all-off that is not its character is a failed attempt: after a reset the
// frame goes once more. Twice wrong, the operator is told plainly, and the end says so too.
TEST_F(SweepScenario, AnAllOffEchoedWrongIsSentOnceMoreAfterAReset) {
  port.garble_all_off = 1;
  run_sweep(program, settings, result);
  EXPECT_EQ(result.all_off, AllOff::confirmed);
  const std::vector<std::string> frames = port.frames();
  ASSERT_GE(frames.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(frames.end() - 4, frames.end()),
            (std::vector<std::string>{"<reset>", "06", "<reset>", frame("06", 300, 0)}));
  EXPECT_EQ(row_text(console, 18).substr(20, 18), frame("06", 300, 0));
  EXPECT_FALSE(program.outcome.all_off_unconfirmed);
}

TEST_F(SweepScenario, AnAllOffEchoedWrongTwiceIsSaidNotConfirmed) {
  port.garble_all_off = 2;
  run_sweep(program, settings, result);
  EXPECT_EQ(result.all_off, AllOff::unconfirmed);
  EXPECT_EQ(io.status_line,
            "all off (06) NOT confirmed: switch the tester's supplies off by hand; sweep done: 6 "
            "points");
  EXPECT_EQ(program.outcome.farewell, io.status_line);
  EXPECT_TRUE(program.outcome.all_off_unconfirmed);
}

// Headless at the sweep's end, or on the console after F11: the program's status says that the
// all-off was not confirmed.
TEST_F(SweepScenario, AnUnconfirmedAllOffEndsTheProgramWithItsOwnStatus) {
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "headless" : "on the console");
    WholeRun whole(settings);
    whole.io.is_redirected = headless;
    whole.port.garble_all_off = 2;
    if (!headless) whole.io.type(key::f11, 60'000);
    EXPECT_EQ(run(whole.program), exit_status::all_off_unconfirmed);
  }
}

// The sweep's last word stays on the status line until the operator sends a command by hand.
TEST_F(SweepScenario, ACommandByHandTakesTheSweepsWordOffTheStatusLine) {
  WholeRun whole(settings);
  whole.io.type(key::f7, 60'000).type(key::f11, 2'000);
  EXPECT_EQ(run(whole.program), exit_status::normal);
  const std::vector<std::string>& statuses = whole.io.statuses;
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], "all off (06) sent; sweep done: 6 points");
  EXPECT_EQ(whole.io.status_line, "");
  EXPECT_EQ(whole.port.frames().back().substr(0, 2), "03");
}

// Esc pressed again and again while the all-off goes out cuts nothing short.
TEST_F(SweepScenario, KeysWhileTheAllOffGoesOutLeaveItWhole) {
  io.type(key::escape, 3500);
  for (int i = 0; i < 100; ++i) io.type(i % 3 ? key::escape : key::ctrl_c, 3);
  run_sweep(program, settings, result);
  EXPECT_EQ(result.end, SweepEnd::stopped_by_key);
  EXPECT_EQ(result.all_off, AllOff::confirmed);
  const std::vector<std::string> frames = port.frames();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "<reset>"), 1);
  EXPECT_EQ(frames.back().substr(0, 2), "06");
  EXPECT_EQ(frames.back().size(), 18u);
}

// Terminating signals that come when the line has carried what a test waits for, taken in
// the next wait or sleep as the platform takes them, and kept while they are held.
struct SignalsOnTheLine : FakeIo {
  std::vector<std::function<bool()>> signals;  // each one SIGTERM, once, in this order
  bool held = false;
  int kept = 0;
  void wait(const Console& c, const SerialPort* p, int timeout_ms) override {
    FakeIo::wait(c, p, timeout_ms);
    take_signal();
  }
  void wait_unshown(const SerialPort* p, int timeout_ms) override {
    FakeIo::wait_unshown(p, timeout_ms);
    take_signal();
  }
  void sleep_ms(int ms) override {
    FakeIo::sleep_ms(ms);
    take_signal();
  }
  void hold_signals() override { held = true; }
  int release_signals() override {
    held = false;
    return std::exchange(kept, 0);
  }
  void take_signal() {
    if (signals.empty() || !signals.front()()) return;
    signals.erase(signals.begin());
    if (held)
      kept = 15;
    else
      throw Signalled{15};
  }
};

TEST(SweepSignal, ASignalSendsAllOffBeforeItEndsTheProgram) {
  SignalsOnTheLine io;
  io.signals.push_back([&io] { return io.now >= 4000; });
  RecordingPort port{io, TesterBehaviour::normal};
  Console console = testing::cleared_console();
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};
  open(channel);
  SweepSettings settings;
  settings.points = sweep_points(parse_sweep_plan("anode=0:400:10").plan, built_in_setpoints());
  settings.swept = {Supply::anode};
  settings.warm_up_s = 1;
  SweepResult result;
  EXPECT_THROW(run_sweep(program, settings, result), Signalled);
  EXPECT_EQ(result.end, SweepEnd::signalled);
  EXPECT_EQ(result.all_off, AllOff::confirmed);
  // The signal came in the middle of a frame: the tester is reset before it reads the all-off.
  const std::vector<std::string> frames = port.frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.back().substr(0, 2), "06");
  EXPECT_EQ(frames[frames.size() - 2], "<reset>");
  EXPECT_LT(frames[frames.size() - 3].size(), 18u) << frames[frames.size() - 3];
  EXPECT_EQ(io.status_line.find("all off (06) sent; sweep stopped: signal 15; "), 0u)
      << io.status_line;
}

// One supply swept without a warm-up against a tester that behaves as told.
template <class TestIo>
struct SweepRig {
  SweepRig(TesterBehaviour behaviour, std::string_view plan) : port{io, behaviour} {
    open(channel);
    settings.points = sweep_points(parse_sweep_plan(plan).plan, built_in_setpoints());
    settings.warm_up_s = 0;
  }
  TestIo io;
  RecordingPort port;
  Console console = testing::cleared_console();
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};
  SweepSettings settings;
  SweepResult result;
};
using OneSweep = SweepRig<FakeIo>;

// A signal that comes while the all-off goes out lets it go out whole, and its retry when the
// tester garbled the first; then it ends the program. It used to be swallowed: a sweep that
// had measured every point ended with status 0, and on the console the program went on.
TEST(SweepSignal, ASignalDuringTheAllOffWaitsForItThenEndsTheProgram) {
  struct Case {
    const char* name;
    bool signal_in_a_point;  // a first signal, which starts the all-off
    int garbled;             // all-off frames the tester echoes wrong
    SweepEnd end;
    int all_off_frames;
  };
  const Case cases[] = {
      {"after the last point", false, 0, SweepEnd::completed, 1},
      {"a second signal, with the first all-off garbled", true, 1, SweepEnd::signalled, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SweepRig<SignalsOnTheLine> sweep(TesterBehaviour::normal, "anode=0:400:100");
    SignalsOnTheLine& io = sweep.io;
    RecordingPort& port = sweep.port;
    port.garble_all_off = c.garbled;
    // Two characters of the all-off are out, its reset before them.
    const auto all_off_begun = [&port] {
      const std::size_t reset = port.written.rfind('\x1b');
      if (reset == std::string::npos) return false;
      const std::string tail = port.written.substr(reset + 1);
      return tail.starts_with("06") && tail.size() < 18;
    };
    if (c.signal_in_a_point) io.signals.push_back([&port] { return port.frames().size() >= 3; });
    io.signals.push_back(all_off_begun);
    SweepResult& result = sweep.result;
    EXPECT_THROW(run_sweep(sweep.program, sweep.settings, result), Signalled);
    EXPECT_TRUE(io.signals.empty());
    EXPECT_EQ(result.end, c.end);
    EXPECT_EQ(result.all_off, AllOff::confirmed);
    const std::vector<std::string> frames = port.frames();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const std::string& f) { return f.starts_with("06"); }),
              c.all_off_frames);
    EXPECT_EQ(frames.back().size(), 18u);
  }
}

// --reconnect: the port lost while the last all-off goes out is waited for as for a point, and
// the all-off sent whole once it is back; when --reconnect-limit runs out first, it is NOT sent.
// The all-off used to end at once, NOT confirmed.
TEST(SweepReconnect, ThePortLostDuringTheAllOffIsWaitedForAndTheAllOffSent) {
  struct Case {
    const char* name;
    std::int64_t back_after_ms;
    AllOff all_off;
    const char* summary;
  };
  const Case cases[] = {
      {"back in 3 s", 3'000, AllOff::confirmed, "all off (06) sent; sweep done: 3 points"},
      {"away past the limit", 60'000, AllOff::not_sent,
       "all off (06) NOT sent: switch the tester's supplies off by hand; sweep done: 3 points"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneSweep sweep(TesterBehaviour::normal, "anode=0:200:100");
    sweep.port.back_after_ms = c.back_after_ms;
    sweep.channel.reconnect = true;
    sweep.settings.reconnect_limit_s = 10;
    const SweepResult& result = sweep.result;
    run_sweep(sweep.program, sweep.settings, sweep.result);
    EXPECT_EQ(result.end, SweepEnd::completed);
    EXPECT_EQ(result.all_off, c.all_off);
    EXPECT_EQ(result.summary, c.summary);
    const std::vector<std::string> frames = sweep.port.frames();
    if (c.all_off == AllOff::confirmed) {
      EXPECT_EQ(frames.back().substr(0, 2), "06");
      EXPECT_EQ(frames.back().size(), 18u);
      EXPECT_GE(sweep.io.now, 3'000);
    } else {
      EXPECT_GE(sweep.io.now, 10'000);
    }
  }
}

// After a test the status line leads with the all-off's outcome, as a sweep's does, and the
// verdict follows in place of the count of points; a test stopped before its last point is
// not judged, and its line is the sweep's own.
TEST(ValveTestRun, TheStatusLineLeadsWithTheAllOffAndAStoppedTestIsNotJudged) {
  struct Case {
    const char* name;
    int garbled;       // all-off frames the tester echoes wrong
    bool esc_at_last;  // Esc while the last point is measured
    const char* leads;
    bool judged;
  };
  const Case cases[] = {
      {"done", 0, false, "all off (06) sent; no verdict: Ia ", true},
      {"all off not confirmed", 2, false,
       "all off (06) NOT confirmed: switch the tester's supplies off by hand; no verdict: Ia ",
       true},
      {"stopped", 0, true, "all off (06) sent; sweep stopped: Esc; 12 of 13 points", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ValveTestSettings test;
    test.at = built_in_setpoints();
    test.sweep.points = test_points(test.at);
    test.sweep.swept = {Supply::anode, Supply::grid};
    test.sweep.warm_up_s = 0;
    OneSweep sweep(TesterBehaviour::normal, "anode=0:0:1");
    sweep.port.garble_all_off = c.garbled;
    // The last point's frame begins: its point number on the status line.
    if (c.esc_at_last)
      sweep.io.on_status = [&](std::string_view status) {
        if (status.starts_with("point 13 of 13")) sweep.io.type(key::escape, 1);
      };
    ValveTestResult result;
    run_valve_test(sweep.program, test, result);
    EXPECT_EQ(sweep.io.status_line.rfind(c.leads, 0), 0u) << sweep.io.status_line;
    EXPECT_EQ(result.test.has_value(), c.judged);
    EXPECT_EQ(result.report.empty(), !c.judged) << result.report;
    EXPECT_EQ(valve_test_status(result), exit_status::normal);  // no sheet: no verdict
  }
}

// A wait that goes on says which keys end it: in a sweep only Esc and Ctrl+C stop, and nothing
// the operator presses cuts the all-off short.
TEST(SweepWaits, AWaitThatGoesOnNamesTheKeysThatEndIt) {
  OneSweep sweep(TesterBehaviour::no_echo, "anode=0:100:100");
  run_sweep(sweep.program, sweep.settings, sweep.result);
  const auto shown = [&](const std::string& text) {
    return std::count(sweep.io.statuses.begin(), sweep.io.statuses.end(), text);
  };
  EXPECT_EQ(shown("Waiting for the echo of character 1 of 18; Esc stops, all off"), 2);
  EXPECT_EQ(shown("Waiting for the echo of character 1 of 18"), 2);  // the all-off's two tries
  for (const std::string& status : sweep.io.statuses)
    EXPECT_EQ(status.find("any key"), std::string::npos) << status;
  EXPECT_EQ(sweep.result.all_off, AllOff::unconfirmed);
}

TEST(SweepFault, AFaultOnTheLineIsNotMaskedByTheAllOffThatCannotGo) {
  OneSweep sweep(TesterBehaviour::gone, "anode=0:400:100");
  EXPECT_THROW(run_sweep(sweep.program, sweep.settings, sweep.result), Fault);
  EXPECT_EQ(sweep.result.end, SweepEnd::fault);
  EXPECT_EQ(sweep.result.all_off, AllOff::not_sent);
  EXPECT_EQ(sweep.io.status_line,
            "all off (06) NOT sent: switch the tester's supplies off by hand; sweep stopped: "
            "Device I/O error; 0 of 5 points");

  // The whole run reports the fault and ends with the status that tells a script the tester
  // may still be live, not with a fault's.
  WholeRun whole(sweep.settings);
  whole.io.is_redirected = true;
  RecordingPort gone{whole.io, TesterBehaviour::gone};
  SerialChannel gone_channel = make_channel(gone, whole.io);
  Program gone_program{whole.io, whole.console, gone_channel};
  gone_program.inputs.sweep = &sweep.settings;
  EXPECT_EQ(run(gone_program), exit_status::all_off_unconfirmed);
}

TEST(TimeLeft, MinutesAndSeconds) {
  EXPECT_EQ(time_left_text(12'000), "about 12 s left");
  EXPECT_EQ(time_left_text(11'001), "about 12 s left");
  EXPECT_EQ(time_left_text(65'000), "about 1 min 05 s left");
}

// --test --batch on the console, around the built-in setpoints, keeping its tests in a file.
struct BatchRun : ::testing::Test {
  BatchRun() {
    test.at = built_in_setpoints();
    test.sweep.points = test_points(test.at);
    test.sweep.swept = {Supply::anode, Supply::grid};
    test.sweep.warm_up_s = 1;
    whole.program.inputs.sweep = nullptr;
    whole.program.inputs.test = &test;
    whole.program.inputs.batch = true;
    whole.program.inputs.label = "A1";
    opening = open_inventory(folder / "inventory.sqlite");
    whole.program.inputs.inventory = opening.inventory.get();
  }
  std::vector<std::string> labels_kept() {
    std::vector<std::string> labels;
    for (const StoredTest& t : opening.inventory->tests("").tests) labels.push_back(t.label);
    return labels;
  }
  testing::TempFolder folder;
  ValveTestSettings test;
  SweepSettings unused;
  WholeRun whole{unused};
  InventoryOpening opening;
};

// A minute of the fake clock is far more than a test takes: each key comes at the prompt.
constexpr std::int64_t at_the_prompt_ms = 60'000;

TEST_F(BatchRun, AfterEachConfirmedAllOffTheNextLabelIsAskedForUntilEsc) {
  whole.io.type('A', at_the_prompt_ms).type('X').type(key::backspace).type('2').type(key::enter);
  whole.io.type(key::escape, at_the_prompt_ms).type(key::f11, 1000);
  EXPECT_EQ(run(whole.program), exit_status::normal);
  EXPECT_EQ(labels_kept(), (std::vector<std::string>{"A1", "A2"}));
  const auto asked = [&](const std::string& line) {
    return std::find(whole.io.statuses.begin(), whole.io.statuses.end(), line) !=
           whole.io.statuses.end();
  };
  EXPECT_TRUE(asked("A1 no verdict; next valve's label (Enter tests it, Esc ends): AX"));
  EXPECT_TRUE(asked("A2 no verdict; next valve's label (Enter tests it, Esc ends): "));
  EXPECT_TRUE(asked("batch ended"));
  // Each valve's lines under its label, where it was kept after them.
  const std::string& report = whole.program.outcome.report;
  EXPECT_EQ(report.rfind("A1:\nIa ", 0), 0u) << report;
  EXPECT_NE(report.find("\nA2:\nIa "), std::string::npos) << report;
  EXPECT_NE(report.find("test 2 stored in " + folder / "inventory.sqlite"), std::string::npos)
      << report;
}

// What is typed stays in sight on the status line's 79 columns, the longest label too.
TEST_F(BatchRun, ALongLabelStaysInSight) {
  whole.program.inputs.label = "EL84 from the drawer by the window";
  whole.io.type('x', at_the_prompt_ms);
  for (int i = 1; i < 40; ++i) whole.io.type('x');
  whole.io.type(key::enter).type(key::escape, at_the_prompt_ms).type(key::f11, 1000);
  run(whole.program);
  EXPECT_EQ(labels_kept(),
            (std::vector<std::string>{"EL84 from the drawer by the window", std::string(32, 'x')}));
  for (const std::string& line : whole.io.statuses)
    EXPECT_TRUE(line.find("next valve's label") == std::string::npos || line.size() <= 79u) << line;
  EXPECT_NE(std::find(whole.io.statuses.begin(), whole.io.statuses.end(),
                      "next valve's label (Enter tests it, Esc ends): " + std::string(32, 'x')),
            whole.io.statuses.end());
}

// High voltage is never on while a valve is swapped: no label is asked for after an all-off
// that was not confirmed, and the bell rings.
TEST_F(BatchRun, AnUnconfirmedAllOffEndsTheBatchLoudly) {
  whole.port.garble_all_off = 2;
  whole.io.type('A', at_the_prompt_ms).type('2').type(key::enter).type(key::f11, at_the_prompt_ms);
  EXPECT_EQ(run(whole.program), exit_status::all_off_unconfirmed);
  EXPECT_EQ(labels_kept(), std::vector<std::string>{"A1"});
  for (const std::string& line : whole.io.statuses)
    EXPECT_EQ(line.find("next valve's label"), std::string::npos) << line;
  EXPECT_EQ(whole.program.outcome.farewell,
            "BATCH ENDED: all off NOT confirmed: switch the tester's supplies off by hand");
  EXPECT_GE(whole.console.bells(), 1u);
}

// An inventory that refuses the row (its table gone under it) and no bench's file to fall back
// on: the test is said and counted as kept nowhere, and the bell rings.
TEST_F(BatchRun, ATestKeptNowhereIsSaidAndCounted) {
  whole.program.inputs.batch = false;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((folder / "inventory.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE valve_tests", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  whole.io.type(key::f11, at_the_prompt_ms);
  EXPECT_EQ(run(whole.program), exit_status::normal);
  EXPECT_EQ(whole.program.outcome.tests_not_kept, 1);
  EXPECT_NE(whole.program.outcome.report.find("test NOT stored: "), std::string::npos)
      << whole.program.outcome.report;
  EXPECT_EQ(whole.io.status_line.rfind("all off (06) sent; test NOT stored: ", 0), 0u)
      << whole.io.status_line;
  EXPECT_GE(whole.console.bells(), 1u);
}
// The quick test's verdict and its status, held against sheets made from what the simulated
// valve draws: 70 % of the sheet is weak at the usual levels, status 5, as bad is; a test off
// the sheet's point keeps no verdict, whatever its figures, and ends as a good one does.
TEST(QuickTest, TheVerdictsStatusAndNoneOffTheSheetsPoint) {
  SweepSettings unused;
  WholeRun whole{unused};
  open(whole.channel);
  ValveTestSettings test;
  test.at = built_in_setpoints();
  test.sweep.points = test_points(test.at);
  test.sweep.swept = {Supply::anode, Supply::grid};
  test.sweep.warm_up_s = 1;
  test.valve = "X";
  test.pentode = true;
  ValveTestResult result;
  run_valve_test(whole.program, test, result);
  ASSERT_TRUE(result.test);
  const ValveParameters drawn = result.test->measured;
  struct Case {
    double sheet_share;  // what the valve draws of its sheet's figures
    std::string off_sheet_point;
    Verdict verdict;
    int status;
  };
  const Case cases[] = {
      {1.0, "", Verdict::good, exit_status::normal},
      {0.70, "", Verdict::weak, exit_status::valve_not_good},
      {0.40, "", Verdict::bad, exit_status::valve_not_good},
      {0.40, "tested at screen 240 V, the data sheet's point is 250 V", Verdict::none,
       exit_status::normal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sheet_share);
    test.sheet.anode_ma = static_cast<float>(drawn.anode_ma / c.sheet_share);
    test.sheet.gm_ma_per_v = static_cast<float>(drawn.gm_ma_per_v / c.sheet_share);
    test.off_sheet_point = c.off_sheet_point;
    run_valve_test(whole.program, test, result);
    ASSERT_TRUE(result.test);
    EXPECT_EQ(verdict_name(result.test->verdict), verdict_name(c.verdict));
    EXPECT_EQ(valve_test_status(result), c.status);
    if (!c.off_sheet_point.empty()) {
      EXPECT_NE(result.report.find("no verdict: " + c.off_sheet_point), std::string::npos)
          << result.report;
    }
  }
}

}  // namespace
}  // namespace vosklar
