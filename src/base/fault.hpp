#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vosklar {

// The place a fault was raised, shown in the report as two 4-digit hexadecimal numbers:
// the number of the source file (see fault.cpp) and the line in it.
struct FaultPlace {
  std::uint16_t file = 0;
  std::uint16_t line = 0;
};

// Every fault ends the program through the one report path. `message` is the whole visible
// name of the fault ("Device timeout"); `detail` is an optional second line that tells the
// operator what the system said and what to do about it.
struct Fault : std::runtime_error {
  Fault(std::string message_, FaultPlace place_, std::string detail_ = {})
      : std::runtime_error(message_), message(std::move(message_)), place(place_),
        detail(std::move(detail_)) {}
  std::string message;
  FaultPlace place;
  std::string detail;
};

// The device on the serial line went away (a USB adapter pulled, the far end closed): the fault
// "Device I/O error", unless the program was told to wait for the device to come back.
struct DeviceGone : Fault {
  using Fault::Fault;
};

// Ctrl+C while a number is typed: the program ends like after a fault, with "*Break*".
struct BreakRequest {};

// A terminating signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) taken while waiting: the program
// unwinds, gives the terminal back and ends with 128 plus the signal's number.
struct Signalled {
  int signal_number;
};

// Where in the source a fault was raised, filled in by the compiler at the call. Not
// std::source_location: the C++ library clang 14 builds against does not have it yet, and the
// fuzzing build needs clang.
struct SourcePlace {
  const char* file_name;
  unsigned line;
};

FaultPlace fault_place(SourcePlace where);
// "0A4B:01F3"
std::string format_place(FaultPlace place);

[[noreturn]] void raise_fault(std::string message, std::string detail = {},
                              SourcePlace where = {__builtin_FILE(), __builtin_LINE()});
// "Device I/O error" as a DeviceGone, with what the system said in `detail`.
[[noreturn]] void raise_device_gone(std::string detail,
                                    SourcePlace where = {__builtin_FILE(), __builtin_LINE()});

namespace fault_text {
inline constexpr const char* device_unavailable = "Device unavailable";
inline constexpr const char* device_timeout = "Device timeout";
inline constexpr const char* buffer_overflow = "Communication-buffer overflow";
inline constexpr const char* device_io_error = "Device I/O error";
inline constexpr const char* out_of_memory = "Out of memory";
inline constexpr const char* illegal_function_call = "Illegal function call";
inline constexpr const char* type_mismatch = "Type mismatch";
}  // namespace fault_text

}  // namespace vosklar
