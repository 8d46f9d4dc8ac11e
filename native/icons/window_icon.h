#pragma once
#include <span>

namespace murk::icon {
// PNG bytes of the default window icon (48 × 48 RGBA), embedded at build time
// so the program needs no icon file at run time.
std::span<const unsigned char> window_icon_png();
} // namespace murk::icon
