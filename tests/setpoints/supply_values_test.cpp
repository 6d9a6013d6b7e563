#include "setpoints/supply_values.hpp"

#include <gtest/gtest.h>

namespace vosklar {
namespace {

TEST(SupplyValue, ReadAsTheEntryReadsAndWithinItsBounds) {
  struct Case {
    Supply supply;
    const char* text;
    float volts;
  };
  const Case good[] = {
      {Supply::anode, "250", 250.0f},   {Supply::anode, "400", 400.0f},
      {Supply::anode, "0", 0.0f},       {Supply::screen, "1 5 0", 150.0f},
      {Supply::grid, "-35", -35.0f},    {Supply::grid, "- 4 . 5", -4.5f},
      {Supply::filament, "18", 18.0f},  {Supply::filament, "6.3", 6.3f},
      {Supply::anode, "&HC8", 200.0f},  {Supply::screen, "18.00001", 18.00001f},
      {Supply::anode, "2.5E2", 250.0f},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    const SupplyValue value = read_supply_value(c.supply, c.text);
    EXPECT_EQ(value.error, "");
    EXPECT_EQ(value.volts, c.volts);
  }
}

TEST(SupplyValue, RefusalNamesTheSupplyAndItsBounds) {
  struct Case {
    Supply supply;
    const char* text;
    const char* error;
  };
  const Case bad[] = {
      {Supply::anode, "401", "out of bounds: the anode setpoint lies from 0 to 400 V"},
      // The entry's empty line is 0; a value left out of a command line or a file is a slip.
      {Supply::grid, "", "no value given (the grid setpoint lies from -35 to 0 V)"},
      {Supply::screen, "-1", "out of bounds: the screen setpoint lies from 0 to 400 V"},
      {Supply::grid, "5", "out of bounds: the grid setpoint lies from -35 to 0 V"},
      {Supply::grid, "-35.1", "out of bounds: the grid setpoint lies from -35 to 0 V"},
      {Supply::filament, "18.00001", "out of bounds: the filament setpoint lies from 0 to 18 V"},
      {Supply::anode, "12V", "Redo from start (the anode setpoint lies from 0 to 400 V)"},
      {Supply::anode, "1E39", "Overflow (the anode setpoint lies from 0 to 400 V)"},
      {Supply::screen, "1.5%", "Type mismatch (the screen setpoint lies from 0 to 400 V)"},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_supply_value(c.supply, c.text).error, c.error);
  }
}

TEST(SupplyName, RoundTripsAndRefusesOthers) {
  for (Supply supply : all_supplies) EXPECT_EQ(parse_supply_name(supply_name(supply)), supply);
  EXPECT_FALSE(parse_supply_name("Anode"));
  EXPECT_FALSE(parse_supply_name("plate"));
}

}  // namespace
}  // namespace vosklar
