#pragma once
// Janus's admin_key, read once at start from a file only we can read.
#include <string>

#include "support/result.h"

namespace murk::gate {

// The file must be a regular file (not a link), mode 0600, owned by the
// effective user, holding 32 to 128 of [A-Za-z0-9_-] and at most a newline.
Result<std::string> read_admin_key(const std::string &path);

} // namespace murk::gate
