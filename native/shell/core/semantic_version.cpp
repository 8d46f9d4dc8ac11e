#include "config.h"

#include <charconv>

namespace murk::shell {
namespace {

bool read_number(std::string_view &text, unsigned &out) {
  if (text.empty() || (text.front() == '0' && text.size() > 1 && text[1] != '.')) {
    return false; // no leading zeros
  }
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (error != std::errc{} || end == text.data()) {
    return false;
  }
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool read_dot(std::string_view &text) {
  if (text.empty() || text.front() != '.') {
    return false;
  }
  text.remove_prefix(1);
  return true;
}

} // namespace

// Only plain major.minor.patch: the package carries no pre-release or build tag.
Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view rest = text;
  if (read_number(rest, version.major) && read_dot(rest) && read_number(rest, version.minor) &&
      read_dot(rest) && read_number(rest, version.patch) && rest.empty()) {
    return version;
  }
  std::string why = "\"";
  why.append(text).append("\" is not a semantic version");
  return Failure{why};
}

std::string version_text(const SemanticVersion &version) {
  return std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
         std::to_string(version.patch);
}

} // namespace murk::shell
