#include "base/valve_names.hpp"

#include <algorithm>

namespace vosklar {

namespace {

// The numbers a maker sold as the same valve. A valve whose data sheet differs enough to have
// a line of its own in the valve list (the 5881's lower dissipation, say) is still the same
// type here: the console finds its own line first, the simulated tester the type's model.
constexpr ValveNames table[] = {
    {"EL34", {"6CA7"}},
    {"6L6GC", {"6L6", "5881", "6L6GB"}},
    {"EL84", {"6BQ5"}},
    {"6V6GT", {"6V6", "6AQ5"}},
    {"KT88", {}},
    {"6550", {"6550A"}},
    {"KT66", {}},
    {"EF86", {"6267"}},
    {"6SJ7", {}},
    {"12AX7", {"ECC83", "7025", "12AX7A"}},
    {"12AT7", {"ECC81"}},
    {"12AU7", {"ECC82", "12AU7A"}},
    {"ECC88", {"6DJ8", "6922", "E88CC"}},
    {"6SN7", {"6SN7GT", "6CG7", "6J5"}},
    {"6SL7", {"6SL7GT"}},
    {"6C4", {}},
    {"12AY7", {"6072"}},
    {"12BH7", {"12BH7A"}},
    {"5751", {}},
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::span<const ValveNames> valve_names() { return table; }

bool same_valve_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view valve_type_of(std::string_view name) {
  for (const ValveNames& valve : table) {
    if (same_valve_name(valve.name, name)) return valve.name;
    for (std::string_view other : valve.other_names)
      if (!other.empty() && same_valve_name(other, name)) return valve.name;
  }
  return name;
}

}  // namespace vosklar
