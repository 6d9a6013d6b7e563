#include "tester/valve_model.hpp"

#include <gtest/gtest.h>

namespace vosklar {
namespace {

constexpr SupplyCodes start_codes{0x01FF, 0x018A, 0x0083, 0x0166};

SupplyState running(SupplyCodes codes) { return {codes, true, true}; }

TEST(ValveModel, ConvertersTurnCodesIntoVolts) {
  const SupplyVolts v = supply_volts(start_codes);
  EXPECT_NEAR(v.anode, 199.6, 0.01);
  EXPECT_NEAR(v.screen, 153.9, 0.01);
  EXPECT_NEAR(v.grid, -4.48, 0.01);
  EXPECT_NEAR(v.filament, 6.29, 0.01);
}

TEST(ValveModel, MoreBiasLessCurrentAndCutOffDrawsNothing) {
  double last = 1e9;
  for (std::uint16_t grid : {0x0000, 0x0040, 0x0083, 0x0100, 0x0200}) {
    SupplyCodes codes = start_codes;
    codes.grid = grid;
    const double cathode = valve_currents(supply_volts(codes)).cathode_ma;
    EXPECT_LT(cathode, last) << grid;
    last = cathode;
  }
  SupplyCodes cut_off = start_codes;
  cut_off.grid = 0x0400;  // -35 V
  EXPECT_EQ(valve_currents(supply_volts(cut_off)).cathode_ma, 0.0);
  const Readings r = measure(running(cut_off));
  EXPECT_EQ(r[4], 0);
  EXPECT_EQ(r[5], 0);
  EXPECT_EQ(r[6], 0);
}

TEST(ValveModel, AColdFilamentEmitsNothing) {
  SupplyCodes codes = start_codes;
  codes.filament = 0;
  EXPECT_EQ(valve_currents(supply_volts(codes)).cathode_ma, 0.0);
  SupplyCodes half = start_codes;
  half.filament = 0x00B3;
  EXPECT_LT(valve_currents(supply_volts(half)).cathode_ma,
            valve_currents(supply_volts(start_codes)).cathode_ma);
}

TEST(ValveModel, ReadingsSaturateAtTheConvertersLimits) {
  // Full anode and 300 V on the screen: beyond the 1X range, inside the 5X range.
  const Readings full = measure(running({0x0400, 0x0300, 0x0083, 0x0166}));
  EXPECT_EQ(full[5], 32767);
  EXPECT_GT(full[6], 0);
  EXPECT_LT(full[6], 32767);
  EXPECT_EQ(full[0], 1024);
  EXPECT_LT(full[1], 32767);  // 400 V fits through the divider
  EXPECT_EQ(measure(running({0xFFFF, 0, 0, 0}))[0], 32767);
  EXPECT_EQ(measure(running({0, 0, 0x0400, 0}))[7], -32768);
}

}  // namespace
}  // namespace vosklar
