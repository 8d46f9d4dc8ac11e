#pragma once
// The one string the bridge script posts per call:
//   key "\n" kind cmd payload
// kind is 'j' (payload is JSON text) or 'b' (payload is base64 bytes); cmd is
// the command name as a JSON string literal. One string crosses the process
// boundary much faster than an object of four members.
#include <string_view>

#include "dispatch.h"

namespace murk::shell {

// A malformed message gives an empty key, so the call is dropped unanswered.
IncomingMessage parse_bridge_message(std::string_view text);

} // namespace murk::shell
