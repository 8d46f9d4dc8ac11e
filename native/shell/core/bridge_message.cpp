#include "bridge_message.h"

namespace murk::shell {
namespace {

// Length of the JSON string literal at the start of `text`, quotes included;
// 0 when there is none.
std::size_t string_literal_length(std::string_view text) {
  if (text.empty() || text.front() != '"') {
    return 0;
  }
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return 0;
}

// The literal's text; a name the JSON reader refuses (a lone surrogate
// escape) is kept as written between the quotes.
std::string decode_name(std::string_view literal) {
  std::string_view inner = literal.substr(1, literal.size() - 2);
  if (inner.find('\\') == std::string_view::npos) {
    return std::string(inner); // nothing escaped: what JSON would read, or keep when it refuses
  }
  Json name = Json::parse(literal, nullptr, false);
  if (name.is_string()) {
    return name.get<std::string>();
  }
  return std::string(inner);
}

} // namespace

IncomingMessage parse_bridge_message(std::string_view text) {
  std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos || newline + 1 >= text.size()) {
    return {};
  }
  char kind = text[newline + 1];
  std::string_view rest = text.substr(newline + 2);
  std::size_t name_length = string_literal_length(rest);
  if ((kind != 'j' && kind != 'b') || name_length == 0) {
    return {};
  }
  return IncomingMessage{std::string(text.substr(0, newline)),
                         decode_name(rest.substr(0, name_length)), kind == 'b' ? "bytes" : "json",
                         std::string(rest.substr(name_length))};
}

} // namespace murk::shell
