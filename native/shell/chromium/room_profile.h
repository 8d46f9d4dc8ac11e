#pragma once
// The fresh profile a room's browser starts with, written from the room's
// rules before it starts: what has no switch is set in the profile's
// `Default/Preferences` and `Local State`, which Chromium reads as the
// user's own settings. Per instance: nothing outside the room's directory,
// no system policy, and the user's own browser is untouched.
#include <string>
#include <vector>

#include "shell/core/room_rules.h"
#include "support/result.h"

namespace murk::shell::chromium {

// Writes <room dir>/profile/Default/Preferences and <room dir>/profile/Local
// State (0600). `bounce_uri` is the file: address of the opening page, the
// one page besides the room's origin that the window may show.
Status seed_room_profile(const std::string &room_dir, const RoomRules &rules,
                         const std::string &bounce_uri);

// The URL filter's allow-list: the room's origin, on its host alone (no
// subdomain) and its port (the scheme's default written out), and the
// opening page. Everything else is blocked.
std::vector<std::string> room_url_allowlist(const RoomRules &rules, const std::string &bounce_uri);

// The flags a room browser is started with (without --app, the rules' and
// test flags); listed in one place so the tests and the documentation can
// read them.
std::vector<std::string> room_browser_flags(const std::string &user_data_dir,
                                            const std::string &window_class, int width, int height);

// Switches that follow from the rules (--incognito when nothing may be
// remembered).
std::vector<std::string> room_rule_flags(const RoomRules &rules);

} // namespace murk::shell::chromium
