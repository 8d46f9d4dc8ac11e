#pragma once
// The text of a success answer: compact JSON, no white space between tokens.
// Strings escape only the quote, the backslash and characters below U+0020;
// "/" and non-ASCII stay as they are, in UTF-8.
#include <string>

#include <nlohmann/json.hpp>

namespace murk::commands {

std::string answer_json(const nlohmann::json &value);
// For objects whose member order matters.
std::string answer_json(const nlohmann::ordered_json &value);

} // namespace murk::commands
