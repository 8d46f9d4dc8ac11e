#include "session_services.h"

#include <glib.h>

#include <string>

namespace murk::shell {

void do_without_a_session_bus_if_none_runs() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
    return;
  }
  std::string bus = std::string(g_get_user_runtime_dir()) + "/bus";
  if (!g_file_test(bus.c_str(), G_FILE_TEST_EXISTS)) {
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    // Without a session bus there is no accessibility bus to reach either.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
  }
}

} // namespace murk::shell
