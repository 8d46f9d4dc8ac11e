#include "commands/float_display.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace murk::commands {
namespace {

struct Scientific {
  std::string digits; // d1 d2 d3 ...: value = d1.d2d3... * 10^exponent
  int exponent = 0;
};

// to_chars gives the shortest round-trip digits; only their placement changes.
Scientific shortest_scientific(double magnitude) {
  char text[64];
  const auto end =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
  const std::string_view written(text, static_cast<std::size_t>(end - text));
  const auto e = written.find('e');
  Scientific result;
  for (const char c : written.substr(0, e)) {
    if (c != '.') {
      result.digits.push_back(c);
    }
  }
  result.exponent = std::atoi(std::string(written.substr(e + 1)).c_str());
  return result;
}

std::string place_digits(const Scientific &s) {
  const int count = static_cast<int>(s.digits.size());
  if (s.exponent < 0) {
    return "0." + std::string(static_cast<std::size_t>(-s.exponent - 1), '0') + s.digits;
  }
  if (s.exponent + 1 >= count) {
    return s.digits + std::string(static_cast<std::size_t>(s.exponent + 1 - count), '0');
  }
  const auto split = static_cast<std::size_t>(s.exponent + 1);
  return s.digits.substr(0, split) + "." + s.digits.substr(split);
}

} // namespace

std::string positional_shortest(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  const std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) {
    return sign + "inf";
  }
  if (value == 0) {
    return sign + "0";
  }
  return sign + place_digits(shortest_scientific(std::fabs(value)));
}

} // namespace murk::commands
