#pragma once
// The launcher's background, the one colour every window of the program
// shows before its page paints, and its CSS form.
#include <cstdio>
#include <string>

#include "config.h"

namespace murk::shell {

inline constexpr Rgba kLauncherBackground{5, 5, 7, 255};

// "#rrggbb"; the alpha is not part of it.
inline std::string css_colour(Rgba colour) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text;
}

} // namespace murk::shell
