#include "permission_prompt.h"

#include <string>

#include "gtk_shell.h"

namespace murk::shell {
namespace {

enum PromptResponse { kDeny = 1, kAllow = 2 };

constexpr const char *kRequestKey = "murkhalls-permission-request";

// One question at a time per window, and a page the user has refused often
// enough is not asked for again: reloading after each "Deny" gets nowhere.
struct PromptState {
  bool asking = false;
  int denials = 0;
};

// The dialog owns the request: closing it any way, or closing its window,
// releases it, and an unanswered request is denied by the web view.
void on_prompt_response(GtkDialog *dialog, gint response, gpointer data) {
  auto *state = static_cast<PromptState *>(data);
  auto *request =
      static_cast<WebKitPermissionRequest *>(g_object_get_data(G_OBJECT(dialog), kRequestKey));
  if (response == kAllow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
    ++state->denials;
  }
  state->asking = false;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_permission_request(WebKitWebView *view, WebKitPermissionRequest *request,
                               gpointer data) {
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    return FALSE; // everything else keeps the web view's default: denied
  }
  auto *state = static_cast<PromptState *>(data);
  if (state->asking || state->denials >= kPromptDenialLimit) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  auto *media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  const char *subject = capture_subject(webkit_user_media_permission_is_for_audio_device(media),
                                        webkit_user_media_permission_is_for_video_device(media),
                                        webkit_user_media_permission_is_for_display_device(media));
  std::string origin = origin_of_uri(webkit_web_view_get_uri(view));
  GtkWidget *toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget *dialog = gtk_message_dialog_new(
      GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
      GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "%s wants to use your %s.", origin.c_str(), subject);
  gtk_window_set_title(GTK_WINDOW(dialog), "Permission request");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                           "This answer is not remembered.");
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", kDeny, "_Allow", kAllow, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kDeny);
  g_object_set_data_full(G_OBJECT(dialog), kRequestKey, g_object_ref(request), g_object_unref);
  g_signal_connect(dialog, "response", G_CALLBACK(on_prompt_response), state);
  if (GTK_IS_WINDOW(toplevel)) {
    // Modal within its window's group only: the other windows stay usable.
    gtk_window_group_add_window(gtk_window_get_group(GTK_WINDOW(toplevel)), GTK_WINDOW(dialog));
  }
  state->asking = true;
  gtk_widget_show_all(dialog);
  return TRUE;
}

} // namespace

const char *capture_subject(bool audio, bool video, bool display) {
  if (display) {
    return audio ? "screen and its sound" : "screen";
  }
  if (audio && video) {
    return "camera and microphone";
  }
  return video ? "camera" : "microphone";
}

void connect_permission_prompt(WebKitWebView *view) {
  auto *state = new PromptState;
  g_object_set_data_full(
      G_OBJECT(view), "murkhalls-prompt-state", state,
      +[](gpointer owned) { delete static_cast<PromptState *>(owned); });
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), state);
}

} // namespace murk::shell
