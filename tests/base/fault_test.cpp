#include "base/fault.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace vosklar {
namespace {

std::uint16_t number_of(const std::string& path) { return fault_place({path.c_str(), 1}).file; }

// The numbers reports have shown stay what they were: an operator's note of "0003:0042" from
// an older version still names the reply.
TEST(FaultPlace, FileNumbersKeepTheirMeaning) {
  const std::pair<const char*, int> numbers[] = {
      {"console.cpp", 0x01},         {"serial_channel.cpp", 0x02}, {"reply.cpp", 0x03},
      {"command.cpp", 0x04},         {"setpoint_entry.cpp", 0x05}, {"main_cycle.cpp", 0x06},
      {"serial_device.cpp", 0x07},   {"terminal.cpp", 0x08},       {"fault.cpp", 0x09},
      {"setpoints.cpp", 0x0A},       {"vosklar_main.cpp", 0x0B},   {"simulated_port.cpp", 0x0C},
      {"measurement_log.cpp", 0x0D}, {"fault_report.cpp", 0x0E},   {"picture.cpp", 0x0F},
      {"number_reader.cpp", 0x10},
  };
  for (const auto& [name, number] : numbers) {
    EXPECT_EQ(number_of(std::string("/any/where/src/") + name), number) << name;
    EXPECT_EQ(number_of(name), number) << name;
  }
}

// A file missing from the registry would report its faults at 0000, naming no file at all.
TEST(FaultPlace, EverySourceFileHasANumberOfItsOwn) {
  std::map<int, std::string> owners;
  int files = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(VOSKLAR_SOURCE_DIR "/src")) {
    if (entry.path().extension() != ".cpp") continue;
    ++files;
    const std::string path = entry.path().string();
    const int number = number_of(path);
    EXPECT_NE(number, 0) << path << " is not in the registry of fault.cpp";
    if (number == 0) continue;
    const auto [at, added] = owners.emplace(number, path);
    EXPECT_TRUE(added) << path << " and " << at->second << " share the number " << number;
  }
  EXPECT_GT(files, 30);
  EXPECT_EQ(number_of("elsewhere.cpp"), 0);
}

TEST(FaultPlace, ARaisedFaultCarriesItsFileLineAndText) {
  try {
    raise_fault(fault_text::device_timeout, "the tester holds CTS low",
                {"src/link/reply.cpp", 499});
    FAIL() << "no fault raised";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message, "Device timeout");
    EXPECT_EQ(fault.detail, "the tester holds CTS low");
    EXPECT_EQ(format_place(fault.place), "0003:01F3");
  }
  EXPECT_EQ(format_place({0x0A4B, 0xFFFF}), "0A4B:FFFF");
}

}  // namespace
}  // namespace vosklar
