#pragma once
// A double in positional notation with the fewest digits that read back to the
// same value, never with an exponent: 1e21 -> "1000000000000000000000",
// 1e-7 -> "0.0000001", 5.0 -> "5". The JSON reader's float descriptions use it.
#include <string>

namespace murk::commands {

std::string positional_shortest(double value);

} // namespace murk::commands
