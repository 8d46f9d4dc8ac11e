#pragma once
// Reading one named string argument from a call's body. Every failure text is
// already in the form the page sees: "invalid args `{key}` for command
// `{name}`: {reason}".
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/call.h"
#include "support/result.h"

namespace murk::commands {

// The key must be present in a JSON object body and hold a string ("" counts).
Result<std::string> read_required_string(const shell::Call &call, std::string_view command,
                                         std::string_view key);

// Not given (nullopt) when the body is a JSON non-object, the key is absent or
// the value is null; a bytes body or any other value type still fails.
Result<std::optional<std::string>>
read_optional_string(const shell::Call &call, std::string_view command, std::string_view key);

} // namespace murk::commands
