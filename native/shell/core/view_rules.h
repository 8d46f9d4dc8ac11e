#pragma once
// What a view may do, by what it shows. The launcher shows its own page and
// nothing else; a room page may go anywhere but to the local origin, which is
// the one that may call the program's commands, or to the user's files.
#include <string_view>

namespace murk::shell {

bool navigation_allowed(bool shows_local_content, std::string_view target);

} // namespace murk::shell
