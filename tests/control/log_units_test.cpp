// The log in volts and milliamperes against the simulated tester's valve models: each point's
// reply made by the model, decoded, recorded, written as a log line and read back.
#include <gtest/gtest.h>

#include <string>

#include "link/command.hpp"
#include "link/reply.hpp"
#include "log/log_format.hpp"
#include "setpoints/setpoints.hpp"
#include "tester/tester.hpp"

namespace vosklar {
namespace {

TEST(LogUnits, ASweepOfATriodeAndOfAPentodeReadsBackAsTheModelDraws) {
  const TesterProfile& profile = default_tester_profile();
  for (const char* name : {"12AX7", "EL84"}) {
    SCOPED_TRACE(name);
    const ValveModel& valve = *find_valve_model(name);
    const bool pentode = valve.law.kind == ValveKind::pentode;
    std::string text = log_header() + "\n";
    std::vector<SupplyVolts> set;
    for (float anode : {50.0f, 150.0f, 250.0f}) {
      for (float grid : {-1.0f, -2.5f, -8.0f}) {
        SentFrame frame{"02", {anode, pentode ? 250.0f : 0.0f, grid, 6.3f}, {}};
        SupplyState state{{}, true, true};
        std::array<std::uint16_t*, 4> codes{&state.codes.anode, &state.codes.screen,
                                            &state.codes.grid, &state.codes.filament};
        for (Supply supply : all_supplies) {
          const auto s = static_cast<std::size_t>(supply);
          frame.codes[s] = converter_code(supply, frame.volts[s]);
          *codes[s] = static_cast<std::uint16_t>(frame.codes[s]);
        }
        const std::optional<Measurement> m =
            decode_reply(format_tester_reply("01", measure(state, valve)));
        ASSERT_TRUE(m);
        LogRecord record = record_of(frame, *m, "2026-12-31T12:00:00.000+00:00", profile);
        record.valve = name;
        record.label = "socket 2";
        text += record_line(record) + "\n";
        set.push_back(supply_volts(state.codes));
      }
    }
    const LogReading reading = read_log_text(text, "units.csv", profile);
    ASSERT_EQ(reading.error, "");
    ASSERT_EQ(reading.table.records.size(), set.size());
    for (std::size_t i = 0; i < set.size(); ++i) {
      const LogRecord& r = reading.table.records[i];
      const ValveCurrents model = valve_currents(valve, set[i]);
      SCOPED_TRACE("anode " + std::to_string(set[i].anode) + " V, grid " +
                   std::to_string(set[i].grid) + " V");
      EXPECT_EQ(r.valve, name);
      EXPECT_EQ(r.label, "socket 2");
      // Volts as the supplies gave them, to a step of their field.
      EXPECT_NEAR(r.units[static_cast<std::size_t>(Reading::anode1_v)], set[i].anode, 0.2);
      EXPECT_NEAR(r.units[static_cast<std::size_t>(Reading::screen1_v)], set[i].screen, 0.03);
      EXPECT_NEAR(r.units[static_cast<std::size_t>(Reading::negative_v)], set[i].grid, 0.03);
      // The currents in mA, the finer field where it reaches: anode plus screen is cathode.
      const double step = r.currents.fine ? 5.0 / 1024 : 25.0 / 1024;
      EXPECT_NEAR(r.currents.cathode_ma, model.cathode_ma, step);
      EXPECT_NEAR(r.currents.screen_ma, model.screen_ma, 25.0 / 1024);
      EXPECT_NEAR(r.currents.anode_ma, model.anode_ma, step + 25.0 / 1024);
      EXPECT_DOUBLE_EQ(r.currents.anode_ma + r.currents.screen_ma, r.currents.cathode_ma);
      if (!pentode) {
        EXPECT_EQ(r.currents.screen_ma, 0.0);
      }
    }
  }
}

}  // namespace
}  // namespace vosklar
