// Which footprint pad is pin 1, judged from its identifier alone.
#pragma once

#include <string_view>

namespace vexil {

// True when the identifier, with Unicode white space trimmed at both ends, is
// "1", or two characters "A1" / "a1" (the first ball of a grid). "11", "B1",
// "A01" and "1A" are not pin 1.
bool is_pin1_pad_id(std::string_view id);

}  // namespace vexil
