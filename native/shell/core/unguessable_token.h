#pragma once
// 32 random bytes as 64 hex digits: the call key, a notice's own address.
#include <string>

namespace murk::shell {

std::string unguessable_token();

} // namespace murk::shell
