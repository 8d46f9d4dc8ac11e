#include "loop_task.h"

#include <glib.h>

#include <memory>

namespace murk::shell {

void run_from_loop(std::function<void()> task) {
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()> *>(data));
        (*owned)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), nullptr);
}

} // namespace murk::shell
