#pragma once
// A readable, ASCII-only label for a parameterised case, so test names stay
// printable whatever bytes the case holds.
#include <cctype>
#include <string>
#include <string_view>

namespace murk::testing {

inline std::string case_label(std::string_view text) {
  std::string label;
  for (const char c : text.substr(0, 40)) {
    const auto byte = static_cast<unsigned char>(c);
    label.push_back(byte < 0x80 && std::isalnum(byte) ? c : '_');
  }
  return label;
}

// Prefixed with the case's position, since two cases may share a label.
inline std::string indexed_label(std::size_t index, std::string_view text) {
  return std::to_string(index) + "_" + case_label(text);
}

} // namespace murk::testing
