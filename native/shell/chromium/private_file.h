#pragma once
// A file only this user may read, in a room's private directory: made new
// (never an existing file or a link), 0600.
#include <string>

#include "support/result.h"

namespace murk::shell::chromium {

Status write_private_file(const std::string &path, const std::string &text);

} // namespace murk::shell::chromium
