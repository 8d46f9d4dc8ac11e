#include "answer_json.h"

namespace murk::commands {

// Same settings as the shell's failure answers, so both sides escape alike;
// a byte that is not UTF-8 becomes U+FFFD instead of throwing.
std::string answer_json(const nlohmann::json &value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string answer_json(const nlohmann::ordered_json &value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace murk::commands
