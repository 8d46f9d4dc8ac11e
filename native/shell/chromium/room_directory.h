#pragma once
// A room's private directory in the user's runtime directory (RAM): created
// 0700 under a fixed name prefix, with an owner record inside (the owning
// process's pid and start time). Only directories that carry the prefix, are
// real directories (not symlinks), belong to this user and hold an owner record
// naming a process that is no longer alive are swept as stale.
#include <functional>
#include <string>

#include "support/result.h"

namespace murk::shell::chromium {

inline constexpr const char *kRoomDirectoryPrefix = "murkhalls-room-";
inline constexpr const char *kOwnerRecordName = "owner";

// Creates <runtime_dir>/murkhalls-room-XXXXXX (0700) with the owner record and
// the subdirectories profile, config, cache and tmp; gives its path. Error: a
// plain reason.
Result<std::string> create_room_directory(const std::string &runtime_dir);

// Removes a directory tree without following symlinks (openat/unlinkat,
// O_NOFOLLOW throughout). Returns true if it is gone.
bool remove_tree(const std::string &path);

// Kills every process of this user whose command line names `dir`: the
// browser's crash handler leaves the browser's process group (it starts
// itself in its own session), so it is found by the directory it was given.
void kill_stragglers(const std::string &dir);

// Removes every stale room directory in runtime_dir (see above), calling
// before_remove(path) first for each. Returns how many were removed.
int sweep_stale_room_directories(
    const std::string &runtime_dir,
    const std::function<void(const std::string &)> &before_remove = {});

} // namespace murk::shell::chromium
