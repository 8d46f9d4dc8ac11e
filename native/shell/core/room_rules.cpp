#include "room_rules.h"

#include "page_origin.h"

namespace murk::shell {

RoomRules room_rules(std::string_view address) {
  RoomRules rules;
  rules.origin = page_origin(address);
  return rules;
}

} // namespace murk::shell
