#pragma once
#include <array>
#include <span>
#include <string_view>

namespace vosklar {

// One valve type under all the numbers it is sold by: the European and American numbers, the
// industrial and premium ones. The console's valve list and the simulated tester's models both
// find a valve through this one table, so a number one of them knows the other knows too.
struct ValveNames {
  std::string_view name;  // the number the simulated tester's model goes by
  std::array<std::string_view, 4> other_names;
};

std::span<const ValveNames> valve_names();

// The name compared without regard to case: el34 is EL34.
bool same_valve_name(std::string_view a, std::string_view b);

// The type's own name for any of its numbers, in any case (ECC83 and 7025 give 12AX7); the
// name as given when the table does not know it.
std::string_view valve_type_of(std::string_view name);

}  // namespace vosklar
