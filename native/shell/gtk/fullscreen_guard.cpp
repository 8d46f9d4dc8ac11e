#include "fullscreen_guard.h"

namespace murk::shell {
namespace {

constexpr const char *kChangedAtKey = "murkhalls-fullscreen-changed-at";

gint64 changed_at(GtkWindow *window) {
  auto *stored = static_cast<gint64 *>(g_object_get_data(G_OBJECT(window), kChangedAtKey));
  return stored ? *stored : 0;
}

gboolean on_fullscreen_change(WebKitWebView *, gpointer window) {
  g_object_set_data_full(G_OBJECT(window), kChangedAtKey, g_new(gint64, 1), g_free);
  *static_cast<gint64 *>(g_object_get_data(G_OBJECT(window), kChangedAtKey)) =
      g_get_monotonic_time();
  return FALSE; // the web view still does the change itself
}

gboolean on_delete(GtkWidget *window, GdkEvent *, gpointer) {
  gint64 settled_at = changed_at(GTK_WINDOW(window)) + gint64(kFullscreenSettleMs) * 1000;
  gint64 now = g_get_monotonic_time();
  if (changed_at(GTK_WINDOW(window)) == 0 || now >= settled_at) {
    return FALSE; // closes as usual
  }
  gtk_widget_set_opacity(window, 0); // unmapping it now would upset the change too
  g_timeout_add(
      guint((settled_at - now) / 1000 + 1),
      +[](gpointer data) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(data));
        return G_SOURCE_REMOVE;
      },
      window);
  return TRUE;
}

} // namespace

void guard_close_during_fullscreen_change(GtkWindow *window, WebKitWebView *view) {
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_fullscreen_change), window);
  g_signal_connect(view, "leave-fullscreen", G_CALLBACK(on_fullscreen_change), window);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
}

} // namespace murk::shell
