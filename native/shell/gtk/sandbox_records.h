#pragma once
// WebKit's bubblewrap launcher leaves a record of every sandboxed process it
// started in the runtime directory ($XDG_RUNTIME_DIR/.flatpak/webkit-PID-N,
// PID the process that started it) and never removes it; the sockets of the
// D-Bus proxies it starts for the sandbox ($XDG_RUNTIME_DIR/webkitgtk/
// *-proxy-*) stay after their proxy has gone. The shell removes its own
// records, and proxy sockets nobody listens on, as it ends, and at its start
// those a killed run left, so nothing of a session stays behind.
#include <sys/types.h>

#include <string>
#include <vector>

namespace murk::shell {

void remove_own_sandbox_records();

// At start: the records in `runtime_dir` of this user's processes that have
// died, and proxy sockets nobody listens on. A live process's records, other
// users', links and anything that is not a directory of plain files stay.
void remove_dead_sandbox_records(const std::string &runtime_dir);

// The sandbox's D-Bus proxies live as long as the process; at its very end
// the program stops its own and removes their sockets. Nothing of WebKit may
// run after this.
void stop_sandbox_bus_proxies();

// This process's descendants whose command name (/proc/PID/comm) is `name`.
std::vector<pid_t> own_descendants_named(const std::string &name);

} // namespace murk::shell
