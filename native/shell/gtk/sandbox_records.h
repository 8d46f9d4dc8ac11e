#pragma once
// WebKit's bubblewrap launcher leaves a record of every sandboxed process it
// started in the runtime directory ($XDG_RUNTIME_DIR/.flatpak/webkit-PID-N)
// and never removes it; the sockets of the D-Bus proxies it starts for the
// sandbox ($XDG_RUNTIME_DIR/webkitgtk/*-proxy-*) stay after their proxy has
// gone. The shell removes its own records, and proxy sockets nobody listens
// on, as it ends, so nothing of the session is left behind.
namespace murk::shell {

void remove_own_sandbox_records();

// The sandbox's D-Bus proxies live as long as the process; at its very end
// the program stops its own and removes their sockets. Nothing of WebKit may
// run after this.
void stop_sandbox_bus_proxies();

} // namespace murk::shell
