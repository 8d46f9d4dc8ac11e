#include "loop_task.h"

#include <glib-unix.h>

#include <csignal>

namespace murk::shell {
namespace {

using Task = std::function<void()>;

gpointer own(Task task) { return new Task(std::move(task)); }

void free_task(gpointer data) { delete static_cast<Task *>(data); }

gboolean run_once(gpointer data) {
  (*static_cast<Task *>(data))();
  return G_SOURCE_REMOVE;
}

gboolean run_each_time(gpointer data) {
  (*static_cast<Task *>(data))();
  return G_SOURCE_CONTINUE;
}

} // namespace

void run_from_loop(Task task) {
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_once, own(std::move(task)), free_task);
}

guint later(Task task) {
  return g_idle_add_full(G_PRIORITY_DEFAULT, run_once, own(std::move(task)), free_task);
}

guint after_ms(int ms, Task task) {
  return g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms), run_once,
                            own(std::move(task)), free_task);
}

std::vector<guint> quit_on_termination_signals(Task quit) {
  std::vector<guint> ids;
  for (int signal : {SIGTERM, SIGINT}) {
    ids.push_back(
        g_unix_signal_add_full(G_PRIORITY_HIGH, signal, run_each_time, own(quit), free_task));
  }
  return ids;
}

} // namespace murk::shell
