#pragma once
// Text placed in the content of a page the shell makes (a notice, a caption).
#include <string>
#include <string_view>

namespace murk::shell {

// `text` with "&", "<" and ">" escaped: markup in it shows as text.
std::string html_text(std::string_view text);

} // namespace murk::shell
