#pragma once
#include <string_view>

namespace vosklar {

// What the operator's typed line reads as: a value, or one of three refusals.
enum class NumberRefusal { none, redo_from_start, overflow, type_mismatch };

struct NumberReading {
  float value = 0.0f;
  NumberRefusal refusal = NumberRefusal::none;
};

// Reads one typed line as one number (decimal with blanks ignored inside, &H hexadecimal,
// &O or & octal, an optional type mark ! # % &). An empty line reads 0.
NumberReading read_number_text(std::string_view line);

// The text that answers a refusal on the screen: "Redo from start", "Overflow", "Type mismatch".
std::string_view refusal_text(NumberRefusal refusal);

}  // namespace vosklar
