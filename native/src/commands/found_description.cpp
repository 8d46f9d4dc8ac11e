#include "commands/found_description.h"

#include <cmath>

#include "commands/float_display.h"
#include "support/one_line.h"

namespace murk::commands {
namespace {

std::string in_graves(const std::string &text) { return "`" + text + "`"; }

// Whole floats keep a visible decimal point so they never read as integers.
std::string float_text(double value) {
  std::string text = positional_shortest(value);
  if (std::isfinite(value) && text.find('.') == std::string::npos) {
    text += ".0";
  }
  return text;
}

} // namespace

std::string describe_found(const nlohmann::json &value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
  case Type::null:
  case Type::discarded:
    return "null";
  case Type::boolean:
    return "boolean " + in_graves(value.get<bool>() ? "true" : "false");
  case Type::number_integer:
    return "integer " + in_graves(std::to_string(value.get<std::int64_t>()));
  case Type::number_unsigned:
    return "integer " + in_graves(std::to_string(value.get<std::uint64_t>()));
  case Type::number_float:
    return "floating point " + in_graves(float_text(value.get<double>()));
  case Type::string:
    return "string \"" +
           one_line(value.get_ref<const std::string &>(), EscapeSyntax::quoted_code_points) + "\"";
  case Type::binary:
    return "byte array";
  case Type::array:
    return "sequence";
  case Type::object:
    return "map";
  }
  return "null";
}

} // namespace murk::commands
