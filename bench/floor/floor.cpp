#include "floor.h"

#include <cstring>

#include "page_store.h"
#include "config/embedded_page.h"

namespace murk::floor {
namespace {

// Decompressed on every request, as the shell's page store does.
void serve_page(WebKitURISchemeRequest *request, gpointer) {
  std::span<const unsigned char> page = murk_embedded_index_html();
  auto body = murk::shell::brotli_decompress(murk::shell::Bytes(page.begin(), page.end()));
  if (!body) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "bad page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes *bytes = g_bytes_new(body->data(), body->size());
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body->size()),
                                   "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_message(WebKitUserContentManager *, JSCValue *message,
                    WebKitScriptMessageReply *reply, gpointer data) {
  if (jsc_value_is_string(message)) {
    char *text = jsc_value_to_string(message);
    if (std::strncmp(text, "open:", 5) == 0) {
      static_cast<Floor *>(data)->open_room(text + 5);
    }
    g_free(text);
  }
  webkit_script_message_reply_return_value(reply, message);
  return TRUE;
}

GtkWidget *show(WebKitWebView *view, int width, int height) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  return window;
}

} // namespace

Options parse_options(int argc, char **argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    options.hardware_acceleration_never |= std::strcmp(argv[i], "--hw-never") == 0;
    options.document_viewer_cache |= std::strcmp(argv[i], "--doc-viewer") == 0;
    options.context_per_room |= std::strcmp(argv[i], "--context-per-room") == 0;
  }
  return options;
}

Floor::Floor(Options options) : options_(options) {}

Floor::~Floor() {
  close_rooms();
  if (shared_) {
    g_object_unref(shared_);
  }
}

WebKitWebContext *Floor::new_context() {
  WebKitWebContext *context = webkit_web_context_new_ephemeral();
  if (options_.document_viewer_cache) {
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  webkit_web_context_register_uri_scheme(context, "floor", serve_page, nullptr, nullptr);
  return context;
}

WebKitWebContext *Floor::shared_context() {
  if (shared_ == nullptr) {
    shared_ = new_context();
  }
  return shared_;
}

WebKitWebView *Floor::open_launcher() {
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo",
                                                                         nullptr);
  launcher_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(),
                                           "user-content-manager", content, nullptr));
  g_object_unref(content);
  if (options_.hardware_acceleration_never) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(launcher_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_web_view_load_uri(launcher_, "floor://localhost/index.html");
  show(launcher_, 1280, 840);
  return launcher_;
}

WebKitWebView *Floor::open_room(const std::string &url) {
  WebKitWebContext *context = shared_context();
  if (options_.context_per_room) {
    context = new_context();
    own_contexts_.push_back(context);
  }
  // The same web view a room gets from the shell: capture and real-time media on.
  WebKitSettings *settings = webkit_settings_new();
  for (const char *property :
       {"enable-media-stream", "enable-webrtc", "enable-mediasource", "enable-media-capabilities"}) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(settings), property)) {
      g_object_set(settings, property, TRUE, nullptr);
    }
  }
  WebKitWebView *view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  webkit_web_view_load_uri(view, url.c_str());
  rooms_.push_back(show(view, 1360, 860));
  return view;
}

std::vector<WebKitWebView *> Floor::room_views() const {
  std::vector<WebKitWebView *> views;
  for (GtkWidget *window : rooms_) {
    views.push_back(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))));
  }
  return views;
}

void Floor::close_rooms() {
  for (GtkWidget *window : rooms_) {
    gtk_widget_destroy(window);
  }
  rooms_.clear();
  for (WebKitWebContext *context : own_contexts_) {
    g_object_unref(context);
  }
  own_contexts_.clear();
}

} // namespace murk::floor
