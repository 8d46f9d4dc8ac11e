#pragma once
// Unicode ToASCII (UTS #46) through ICU, with the parameters the URL Standard's domain parser
// uses for non-strict parsing.
#include <string>
#include <string_view>

namespace murk::url::detail {

// Converts a UTF-8 domain to ASCII into out. False when ToASCII records an error that the
// Standard does not ignore.
bool unicode_to_ascii(std::string_view domain, std::string &out);

} // namespace murk::url::detail
