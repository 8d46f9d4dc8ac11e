#pragma once
// A secret (Janus's admin key or API secret, the TURN secret), read once at
// start from a file only we can read.
#include <string>
#include <string_view>

#include "support/result.h"

namespace murk::gate {

// The file must be a regular file (not a link), mode 0600, owned by the
// effective user, holding 32 to 128 of [A-Za-z0-9_-] and at most a newline.
// what names the secret in the messages ("admin key").
Result<std::string> read_secret_file(const std::string &path, std::string_view what);
// The same for a secret that may be left out: no path, an empty secret.
Result<std::string> read_optional_secret_file(const std::string &path, std::string_view what);

} // namespace murk::gate
