#pragma once
// Whether the program reads the user's desktop settings (GSettings through
// dconf) or keeps GSettings in memory. See docs/platform.md, "Desktop settings".

namespace murk::shell {

// The GSettings backend this process and the web processes it starts should
// use, given the environment: nullptr to keep the platform's choice (dconf on
// a desktop), or "memory".
//  - GSETTINGS_BACKEND already set: the user's choice stands (nullptr).
//  - dconf's only file of its own is a two-byte change flag in
//    $XDG_RUNTIME_DIR/dconf/, or in ~/.cache/dconf/ when XDG_RUNTIME_DIR is
//    unset; and it watches for changes on the session bus, which GLib would
//    autolaunch (leaving ~/.dbus/session-bus/ behind) where there is none.
//    So dconf is kept when XDG_RUNTIME_DIR is a folder on a RAM file system
//    (tmpfs or ramfs, as systemd's /run/user/UID is) and a session bus is
//    there (DBUS_SESSION_BUS_ADDRESS, or the bus socket in that folder);
//    otherwise memory, so nothing reaches the disk.
const char *gsettings_backend_for_environment();

// Sets GSETTINGS_BACKEND when gsettings_backend_for_environment() asks for a
// backend. Call before GTK starts.
void choose_gsettings_backend();

// True when path is a folder on tmpfs or ramfs.
bool folder_is_in_ram(const char *path);

// True when a session bus can be reached without autolaunching one.
bool session_bus_is_there();

} // namespace murk::shell
