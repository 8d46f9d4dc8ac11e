#pragma once
// WebKit's bubblewrap launcher leaves a record of every sandboxed process it
// started in the runtime directory ($XDG_RUNTIME_DIR/.flatpak/webkit-PID-N)
// and never removes it. The shell removes the records of its own process as
// it ends, so nothing of the session is left behind.
namespace murk::shell {

void remove_own_sandbox_records();

} // namespace murk::shell
