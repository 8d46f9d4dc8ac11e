#pragma once
// The page a room's browser starts on: the background colour and "Opening
// <origin>…" (the origin only is shown), then location.replace(url) once it
// has painted. It holds the address, key included, so it is written 0600 in
// the room's private directory and deleted once the browser has read it.
#include <string>

namespace murk::shell::chromium {

// background: a CSS colour ("#rgb" or "#rrggbb"); anything else is the
// launcher's.
std::string loading_page(const std::string &url, const std::string &title,
                         const std::string &background);

} // namespace murk::shell::chromium
