#include "process_stat.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace murk::shell {
namespace {

// Field `wanted` (3 or later) of the stat line. The command name before it may
// hold spaces and parentheses, so the fields start after the last ')'.
std::optional<std::string> stat_field(long pid, int wanted) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close_paren = text.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= text.size()) {
    return std::nullopt;
  }
  std::istringstream fields(text.substr(close_paren + 2));
  std::string field;
  for (int number = 3; number <= wanted; ++number) {
    if (!(fields >> field)) {
      return std::nullopt;
    }
  }
  return field;
}

} // namespace

std::optional<long> parent_process(long pid) {
  std::optional<std::string> field = stat_field(pid, 4);
  return field ? std::optional<long>(std::strtol(field->c_str(), nullptr, 10)) : std::nullopt;
}

std::optional<unsigned long long> process_start_time(long pid) {
  std::optional<std::string> field = stat_field(pid, 22);
  return field ? std::optional<unsigned long long>(std::strtoull(field->c_str(), nullptr, 10))
               : std::nullopt;
}

} // namespace murk::shell
