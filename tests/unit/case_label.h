#pragma once
// A readable, ASCII-only label for a parameterised case, so test names stay
// printable whatever bytes the case holds, and short enough that ctest's
// result lines stay within a terminal's width.
#include <cctype>
#include <string>
#include <string_view>

namespace murk::testing {

inline std::string case_label(std::string_view text, std::size_t length = 40) {
  std::string label;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const char shown = byte < 0x80 && std::isalnum(byte) ? c : '_';
    if (shown == '_' && !label.empty() && label.back() == '_') {
      continue; // one _ for a run of other bytes
    }
    label.push_back(shown);
    if (label.size() == length) {
      break;
    }
  }
  return label;
}

// A test name's last part: the case's position, since two cases may share a
// label, and a short label.
inline std::string indexed_label(std::size_t index, std::string_view text) {
  return std::to_string(index) + "_" + case_label(text, 12);
}

} // namespace murk::testing
