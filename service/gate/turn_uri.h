#pragma once
// The TURN server addresses config.json may name: turn: or turns:, a host
// (a lower-case name, an IPv4 address or a bracketed IPv6 one), an optional
// port and an optional ?transport=udp|tcp, and nothing else.
#include <cstddef>
#include <string_view>

#include "support/result.h"

namespace murk::gate {

inline constexpr std::size_t kMaxTurnUris = 4;

Status check_turn_uri(std::string_view uri);

} // namespace murk::gate
