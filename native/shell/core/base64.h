#pragma once
// The bridge's byte payloads travel as standard base64.
#include <string_view>

#include "call.h"
#include "support/result.h"

namespace murk::shell {

Result<Bytes> base64_decode(std::string_view text);

} // namespace murk::shell
