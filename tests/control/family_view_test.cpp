#include "control/family_view.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "control/program.hpp"
#include "control/sweep_run.hpp"
#include "link/serial_channel.hpp"
#include "plan/sweep_plan.hpp"
#include "support/fakes.hpp"
#include "tester/simulated_port.hpp"

namespace vosklar {
namespace {

// Every picture the display was given, each once, in order.
struct WatchingIo : testing::FakeIo {
  void show(const Console& console) override {
    FakeIo::show(console);
    if (pictures.empty() || !(pictures.back() == console.picture()))
      pictures.push_back(console.picture());
  }
  std::vector<DotPicture> pictures;
};

// A sweep of three anode voltages on two grid voltages against the simulated tester, on a
// console of `rows` rows, watched on a terminal or run headless.
struct FamilySweep {
  explicit FamilySweep(int rows, bool headless = false,
                       TesterBehaviour behaviour = TesterBehaviour::normal)
      : port(io, behaviour), console(testing::cleared_console(rows)) {
    io.is_redirected = headless;
    const SweepPlanReading plan = parse_sweep_plan("anode=100:300:100,grid=-2:0:2");
    settings.points = sweep_points(plan.plan, built_in_setpoints());
    settings.swept = {Supply::anode, Supply::grid};
    settings.warm_up_s = 1;
    program.inputs.sweep = &settings;
  }
  WatchingIo io;
  SimulatedPort port;
  Console console;
  SerialChannel channel = make_channel(port, io);
  Program program{io, console, channel};
  SweepSettings settings;
};

std::string label_of(const DotPicture& picture) {
  std::string text;
  for (int column = 1; column <= Console::columns; ++column) {
    const DotCell& cell = picture.cells[static_cast<std::size_t>(column - 1)];
    if (cell.ch == 0) break;
    text += static_cast<char>(cell.ch);
  }
  return text;
}

int cells_with_dots(const DotPicture& picture) {
  int count = 0;
  for (const DotCell& cell : picture.cells) count += cell.dots != 0 && cell.ch == 0 ? 1 : 0;
  return count;
}

// The column of the cell marked as the point being measured, 0 for none.
int marked_column(const DotPicture& picture) {
  for (int column = 1; column <= Console::columns; ++column)
    if (picture.cells[static_cast<std::size_t>(9 * Console::columns + column - 1)].bg ==
        colour::red)
      return column;
  return 0;
}

TEST(FamilyView, GrowsInRowsFortyToFortyNineAsThePointsCome) {
  FamilySweep sweep(50);
  sweep.io.type(key::f11, 60'000);
  ASSERT_EQ(run(sweep.program), exit_status::normal);

  const std::vector<DotPicture>& pictures = sweep.io.pictures;
  ASSERT_GE(pictures.size(), 7u);
  // The empty axes from the start (the warm-up), then each point marked before it is measured
  // and drawn once its reply came, the current axis growing with the largest current.
  std::vector<int> marks;
  int dots_before = 0;
  for (const DotPicture& picture : pictures) {
    ASSERT_EQ(picture.first_row, 40);
    ASSERT_EQ(picture.rows(), 10);
    EXPECT_GE(cells_with_dots(picture), dots_before) << "nothing drawn goes away";
    dots_before = cells_with_dots(picture);
    if (const int mark = marked_column(picture);
        mark != 0 && (marks.empty() || marks.back() != mark))
      marks.push_back(mark);
    EXPECT_EQ(label_of(picture).find("Ia 0.."), 0u) << label_of(picture);
  }
  EXPECT_EQ(cells_with_dots(pictures.front()), 0);
  EXPECT_EQ(marks, (std::vector<int>{1, 41, 80, 1, 41, 80}))
      << "anode 100 V at the left edge, 300 V at the right, curve after curve";

  // After the sweep: no mark, both curves whole, the ranges in the top left corner.
  const DotPicture& last = sweep.console.picture();
  EXPECT_EQ(marked_column(last), 0);
  const std::string label = label_of(last);
  EXPECT_NE(label.find(" mA, anode 100..300 V, grid -2..0 V"), std::string::npos) << label;
  std::set<int> colours;
  for (const DotCell& cell : last.cells)
    if (cell.dots != 0) colours.insert(cell.fg);
  // One curve a grid voltage, each in its colour: -2 V measured first in yellow, 0 V in cyan.
  EXPECT_EQ(colours, (std::set<int>{colour::yellow, 11}));
  // The grid at 0 V draws more current than at -2 V: its curve ends higher on the right edge.
  const auto top_dot_row = [&](std::uint8_t fg) {
    for (int row = 1; row <= 10; ++row)
      for (int column = 79; column <= 80; ++column) {
        const DotCell& cell = last.cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)];
        if (cell.dots != 0 && cell.fg == fg) return row;
      }
    return 0;
  };
  EXPECT_LT(top_dot_row(11), top_dot_row(colour::yellow));
}

// The picture is drawn beside the console's cells: every row above it is what it would be on a
// console without it, and a console without the free rows, or one nobody watches, has none.
TEST(FamilyView, RowsAboveItAreUntouchedAndOnlyAWatchedConsoleOfFiftyRowsHasIt) {
  FamilySweep with_view(50);
  FamilySweep too_short(43);
  FamilySweep headless(50, true);
  with_view.io.type(key::f11, 60'000);
  too_short.io.type(key::f11, 60'000);
  ASSERT_EQ(run(with_view.program), exit_status::normal);
  ASSERT_EQ(run(too_short.program), exit_status::normal);
  ASSERT_EQ(run(headless.program), exit_status::normal);

  ASSERT_EQ(with_view.console.picture().first_row, 40);
  const auto& drawn = with_view.console.cells();
  const auto& plain = too_short.console.cells();
  ASSERT_TRUE(std::equal(drawn.begin(), drawn.begin() + std::ptrdiff_t{39} * Console::columns,
                         plain.begin()))
      << "rows 1 to 39 differ";
  for (int row = 40; row <= 49; ++row)
    EXPECT_EQ(row_text(with_view.console, row), std::string(80, ' ')) << "row " << row;

  for (const FamilySweep* without : {&too_short, &headless}) {
    EXPECT_EQ(without->console.picture(), DotPicture{});
    EXPECT_EQ(without->io.pictures.size(), without->io.pictures.empty() ? 0u : 1u);
  }
}

// The family stays after the sweep, through a setpoint typed, until a command goes by hand,
// or until an entry refused line after line reaches its rows, where it would be typed unseen.
TEST(FamilyView, StaysUntilTheNextCommandByHand) {
  struct Case {
    std::vector<KeyCode> keys;
    bool stays;
  };
  std::vector<KeyCode> refused_down_to_it{key::f1};
  for (int line = 0; line < 12; ++line)
    refused_down_to_it.insert(refused_down_to_it.end(), {'x', key::enter});
  refused_down_to_it.insert(refused_down_to_it.end(), {'2', '0', '0', key::enter, key::f11});
  const std::vector<Case> cases{
      {{key::f11}, true},           {{key::f1, '2', '0', '0', key::enter, key::f11}, true},
      {{key::f9, key::f11}, false}, {{key::escape, key::f11}, false},
      {refused_down_to_it, false},
  };
  for (const Case& c : cases) {
    FamilySweep sweep(50);
    sweep.io.type(c.keys.front(), 60'000);
    for (std::size_t i = 1; i < c.keys.size(); ++i) sweep.io.type(c.keys[i], 2'000);
    ASSERT_EQ(run(sweep.program), exit_status::normal);
    EXPECT_EQ(sweep.console.picture().first_row, c.stays ? 40 : 0) << c.keys.front();
  }
}

// A fault's report goes on from where the cursor stands, below the measurement block after a
// reply: the family, still up after its sweep, must not hide it.
TEST(FamilyView, AFaultsReportTakesItOff) {
  FamilySweep sweep(50);
  sweep.io.type(key::f11, 60'000);
  ASSERT_EQ(run(sweep.program), exit_status::normal);
  ASSERT_EQ(sweep.console.picture().first_row, 40);
  move_to(sweep.console, 38, 1);
  sweep.io.type(key::enter, 1'000);
  report_fault(sweep.program.session, Fault("Device I/O error", {}));
  EXPECT_EQ(sweep.console.picture(), DotPicture{});
  EXPECT_EQ(row_text(sweep.console, 40).find("The line brought an overrun"), 0u)
      << row_text(sweep.console, 40);
}

TEST(FamilyView, CurrentAxisTopsAtOneTwoOrFiveTimesAPowerOfTen) {
  const std::vector<std::pair<double, double>> cases{
      {0, 1},    {-0.3, 1}, {0.004, 0.01}, {0.3, 0.5}, {1, 1},
      {1.01, 2}, {20, 20},  {42.3, 50},    {51, 100},  {120, 200},
  };
  for (const auto& [largest, top] : cases)
    EXPECT_DOUBLE_EQ(current_axis_top(largest), top) << largest;
}

}  // namespace
}  // namespace vosklar
