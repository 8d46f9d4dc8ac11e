#pragma once
// How a type-mismatch message names the JSON value it found instead:
// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"abc\"", "sequence", "map".
#include <string>

#include <nlohmann/json.hpp>

namespace murk::commands {

std::string describe_found(const nlohmann::json &value);

} // namespace murk::commands
