#include "commands/argument_readers.h"

#include "commands/found_description.h"

namespace murk::commands {
namespace {

using shell::Bytes;
using shell::Json;

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const auto part : parts) {
    text += part;
  }
  return text;
}

Failure invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return {cat({"invalid args `", key, "` for command `", command, "`: ", reason})};
}

Failure bytes_body(std::string_view command, std::string_view key) {
  return invalid_args(command, key,
                      cat({"command ", command, " expected a value for key ", key,
                           " but the IPC call used a bytes payload"}));
}

Failure missing_key(std::string_view command, std::string_view key) {
  return invalid_args(command, key, cat({"command ", command, " missing required key ", key}));
}

Failure wrong_type(std::string_view command, std::string_view key, const Json &found) {
  return invalid_args(command, key,
                      cat({"invalid type: ", describe_found(found), ", expected a string"}));
}

// The member named exactly `key`, or null when the body is no object or lacks it.
const Json *member(const Json &body, std::string_view key) {
  if (!body.is_object()) {
    return nullptr;
  }
  const auto found = body.find(key);
  return found == body.end() ? nullptr : &*found;
}

} // namespace

Result<std::string> read_required_string(const shell::Call &call, std::string_view command,
                                         std::string_view key) {
  if (std::holds_alternative<Bytes>(call.body)) {
    return bytes_body(command, key);
  }
  const Json *value = member(std::get<Json>(call.body), key);
  if (value == nullptr) {
    return missing_key(command, key);
  }
  if (!value->is_string()) {
    return wrong_type(command, key, *value);
  }
  return value->get<std::string>();
}

Result<std::optional<std::string>>
read_optional_string(const shell::Call &call, std::string_view command, std::string_view key) {
  if (std::holds_alternative<Bytes>(call.body)) {
    return bytes_body(command, key);
  }
  const Json *value = member(std::get<Json>(call.body), key);
  if (value == nullptr || value->is_null()) {
    return std::optional<std::string>{};
  }
  if (!value->is_string()) {
    return wrong_type(command, key, *value);
  }
  return std::optional<std::string>{value->get<std::string>()};
}

} // namespace murk::commands
