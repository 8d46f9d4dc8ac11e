#pragma once
// Text in double quotes the way the JSON reader's error messages show a found
// string: quote and backslash escaped, control characters as escapes, so the
// description always stays on one line.
#include <string>
#include <string_view>

namespace murk::commands {

std::string debug_quoted(std::string_view utf8);

} // namespace murk::commands
