#pragma once
// The environment a room's browser starts in. HOME, the XDG directories,
// TMPDIR and XDG_RUNTIME_DIR are all folders of the room's 0700 RAM
// directory, so whatever the browser or a library in it writes (a
// certificate database, dconf's notification file, a sound client's runtime
// folder, a file dialog's recent list) goes with the room. What the browser
// must still reach of the user's session is passed by address: the session
// bus, the sound server, PipeWire and the X authority. The user's trusted
// certificates are copied in (read, never written); the desktop's proxy,
// font and theme settings are linked in.
#include <string>
#include <vector>

#include "support/result.h"

namespace murk::shell::chromium {

// The folders made in the room directory, one per variable.
struct RoomFolder {
  const char *variable, *name;
};
inline constexpr RoomFolder kRoomFolders[] = {
    {"HOME", "home"},           {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
    {"XDG_DATA_HOME", "data"},  {"XDG_STATE_HOME", "state"},   {"TMPDIR", "tmp"},
    {"XDG_RUNTIME_DIR", "run"},
};

// Fills the room directory's folders with what is taken from the user's
// (certificates, desktop settings) and turns off what would start a service
// of its own there (the sound server's autospawn). Error: a plain reason.
Status prepare_room_environment(const std::string &room_dir);

// The browser's environment: this process's, with the room's folders and
// the user's services by address.
std::vector<std::string> room_environment(const std::string &room_dir);

} // namespace murk::shell::chromium
