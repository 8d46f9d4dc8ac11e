#include "permission_prompt.h"

#include <string>

namespace murk::shell {
namespace {

enum PromptResponse { kDeny = 1, kAllow = 2 };

constexpr const char *kRequestKey = "murkhalls-permission-request";

struct Asker {
  EngineEvents *events;
  ViewId id;
};

// The dialog owns the request: closing it any way, or closing its window,
// releases it, and an unanswered request is denied by the web view.
void on_prompt_response(GtkDialog *dialog, gint response, gpointer data) {
  auto *asker = static_cast<Asker *>(data);
  auto *request =
      static_cast<WebKitPermissionRequest *>(g_object_get_data(G_OBJECT(dialog), kRequestKey));
  bool allowed = response == kAllow;
  if (allowed) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  asker->events->capture_answered(asker->id, allowed);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

GtkWidget *prompt_dialog(GtkWidget *toplevel, const std::string &question) {
  GtkWidget *dialog =
      gtk_message_dialog_new(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Permission request");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "This answer is not remembered.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", kDeny, "_Allow", kAllow, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kDeny);
  if (GTK_IS_WINDOW(toplevel)) {
    // Modal within its window's group only: the other windows stay usable.
    gtk_window_group_add_window(gtk_window_get_group(GTK_WINDOW(toplevel)), GTK_WINDOW(dialog));
  }
  return dialog;
}

gboolean on_permission_request(WebKitWebView *view, WebKitPermissionRequest *request,
                               gpointer data) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    return FALSE; // everything else keeps the web view's default: denied
  }
  auto *asker = static_cast<Asker *>(data);
  auto *media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  CaptureRequest capture{webkit_user_media_permission_is_for_audio_device(media) != FALSE,
                         webkit_user_media_permission_is_for_video_device(media) != FALSE,
                         webkit_user_media_permission_is_for_display_device(media) != FALSE};
  const char *uri = webkit_web_view_get_uri(view);
  std::optional<std::string> question =
      asker->events->capture_question(asker->id, uri ? uri : "", capture);
  if (!question) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  GtkWidget *dialog = prompt_dialog(gtk_widget_get_toplevel(GTK_WIDGET(view)), *question);
  g_object_set_data_full(G_OBJECT(dialog), kRequestKey, g_object_ref(request), g_object_unref);
  g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_response), asker);
  gtk_widget_show_all(dialog);
  return TRUE;
}

} // namespace

void connect_permission_prompt(WebKitWebView *view, EngineEvents &events, ViewId id) {
  auto *asker = new Asker{&events, id};
  g_object_set_data_full(
      G_OBJECT(view), "murkhalls-prompt-asker", asker,
      +[](gpointer owned) { delete static_cast<Asker *>(owned); });
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), asker);
}

} // namespace murk::shell
