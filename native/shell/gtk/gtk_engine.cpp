#include "gtk_engine.h"

#include <cstdio>

#include "shell/glib/loop_task.h"
#include "shell/glib/user_namespaces.h"
#include <sys/syscall.h>
#include <unistd.h>

#include "desktop_settings.h"
#include "local_scheme.h"
#include "sandbox_records.h"
#include "session_services.h"
#include "shell/core/bridge_script.h"
#include "shell/core/dispatch.h"
#include "shell/core/unguessable_token.h"

namespace murk::shell {

struct GtkEngine::View {
  GtkEngine *engine = nullptr;
  ViewId id = 0;
  GtkWindow *window = nullptr;
  WebKitWebView *web_view = nullptr;
  WebKitUserContentManager *content = nullptr;
  // Where our notice loads, unguessable and used once: the one navigation
  // that is not put to the core.
  std::string notice_address;
};

namespace {

bool on_main_thread() { return syscall(SYS_gettid) == getpid(); }

// Holds the page's pending reply until the shell answers it, possibly later
// (window creation answers from the loop).
struct PendingReply {
  PendingReply(WebKitScriptMessageReply *message_reply, JSCContext *message_context)
      : reply(webkit_script_message_reply_ref(message_reply)),
        context(JSC_CONTEXT(g_object_ref(message_context))) {}
  PendingReply(const PendingReply &) = delete;
  PendingReply &operator=(const PendingReply &) = delete;
  WebKitScriptMessageReply *reply;
  JSCContext *context;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// Anything but a string is not from the bridge script; it reaches the shell
// as an empty message, which has no key and is dropped.
std::string message_text(JSCValue *message) {
  if (!jsc_value_is_string(message)) {
    return {};
  }
  char *text = jsc_value_to_string(message);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

const char *uri_or_empty(WebKitWebView *view) {
  const char *uri = webkit_web_view_get_uri(view);
  return uri ? uri : "";
}

gboolean on_script_message(WebKitUserContentManager *, JSCValue *message,
                           WebKitScriptMessageReply *reply, gpointer data) {
  auto *view = static_cast<GtkEngine::View *>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  view->engine->events().message(view->id, uri_or_empty(view->web_view), message_text(message),
                                 [pending](std::string envelope) {
                                   JSCValue *value =
                                       jsc_value_new_string(pending->context, envelope.c_str());
                                   webkit_script_message_reply_return_value(pending->reply, value);
                                   g_object_unref(value);
                                 });
  return TRUE;
}

bool is_attachment(WebKitURIResponse *response) {
  SoupMessageHeaders *headers = webkit_uri_response_get_http_headers(response);
  const char *disposition =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (disposition == nullptr) {
    return false;
  }
  while (g_ascii_isspace(*disposition)) {
    ++disposition;
  }
  return g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
}

// WebKit's default turns a response it cannot show into a download.
bool would_download(WebKitResponsePolicyDecision *decision) {
  return !webkit_response_policy_decision_is_mime_type_supported(decision) ||
         is_attachment(webkit_response_policy_decision_get_response(decision));
}

void decide(WebKitPolicyDecision *decision, bool allowed) {
  if (allowed) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
}

gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto *view = static_cast<GtkEngine::View *>(data);
  EngineEvents &events = view->engine->events();
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    // This engine's fixed rule: a page never makes a window, whatever the
    // core would say; windows come from open_view only.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
    auto *response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    decide(decision, !would_download(response) || events.download_allowed(view->id));
    return TRUE;
  }
  default:
    break;
  }
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !view->notice_address.empty() &&
      target == view->notice_address) {
    view->notice_address.clear();
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  decide(decision, events.navigation_allowed(view->id, target));
  return TRUE;
}

GtkWidget *on_create(WebKitWebView *, WebKitNavigationAction *, gpointer) { return nullptr; }

ContentEnd content_end(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
  case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
    return ContentEnd::out_of_memory;
  case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
    return ContentEnd::stopped;
  default:
    return ContentEnd::crashed;
  }
}

void on_web_process_terminated(WebKitWebView *, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto *view = static_cast<GtkEngine::View *>(data);
  view->engine->events().content_ended(view->id, content_end(reason));
}

gboolean on_decide_destination(WebKitDownload *download, gchar *, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void apply_background(GtkWindow *window, WebKitWebView *view, Rgba colour) {
  GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0};
  webkit_web_view_set_background_color(view, &rgba);
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%d,%d,%d,%.3f); }", colour.red,
                colour.green, colour.blue, colour.alpha / 255.0);
  GtkCssProvider *provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                 GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

WebKitSettings *web_view_settings(const ViewSettings &look, bool full_screen) {
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_fullscreen(settings, full_screen);
  if (!look.hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return settings;
}

// Mesa keeps compiled shaders under ~/.cache and GStreamer its plugin
// registry there. The promise is nothing on disk, so both stay in memory;
// /proc takes no new files, so the registry is rebuilt in memory and never
// saved. dconf keeps the user's desktop settings readable and its one flag
// file in the RAM runtime folder; where that folder is not in RAM or no
// session bus runs, GSettings stays in memory (desktop_settings.h). Set
// before GTK starts so the web processes inherit it too.
void keep_platform_caches_off_disk() {
  g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
  choose_gsettings_backend();
  g_setenv("GST_REGISTRY", "/proc/murkhalls-keeps-no-gstreamer-registry", TRUE);
}

WebKitUserContentManager *content_with_message_handler(GtkEngine::View *view) {
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), view);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandlerName).c_str(), nullptr);
  return content;
}

// Camera, microphone, notifications, clipboard reads and every other
// request: this engine shows only the program's own pages, which need none.
gboolean on_permission_request(WebKitWebView *, WebKitPermissionRequest *request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

GtkWindow *toplevel_for(const ViewSettings &look) {
  GtkWindow *window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, look.window.title.c_str());
  gtk_window_set_default_size(window, look.window.width, look.window.height);
  GdkGeometry hints{};
  hints.min_width = look.window.min_width;
  hints.min_height = look.window.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  return window;
}

} // namespace

EngineEvents &GtkEngine::events() { return *events_; }

GtkEngine::GtkEngine() = default;

GtkEngine::~GtkEngine() {
  while (!views_.empty()) {
    gtk_widget_destroy(GTK_WIDGET(views_.begin()->second->window));
  }
  if (context_) {
    g_object_unref(context_);
    remove_own_sandbox_records();
  }
}

WebKitWebContext *GtkEngine::context() {
  if (context_ == nullptr) {
    // One private context: nothing of any page is kept on disk.
    context_ = webkit_web_context_new_ephemeral();
    // Web processes run in bubblewrap: a compromised page process sees
    // neither HOME nor the user's other files.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    g_signal_connect(context_, "download-started", G_CALLBACK(on_download_started), this);
    register_local_scheme(context_, [this](WebKitWebView *web_view, const char *uri) {
      if (const View *view = showing(web_view)) {
        return events_->local_page(view->id, uri);
      }
      return Result<ServedPage>(Failure{"the local origin is not available to this page"});
    });
  }
  return context_;
}

Status GtkEngine::start(const Identity &identity) {
  if (!on_main_thread()) {
    return Failure{"the event loop can only run on the process's main thread"};
  }
  remove_dead_sandbox_records(g_get_user_runtime_dir());
  // Without its namespaces WebKit's sandbox aborts the process at the first
  // page; the sandbox is never turned off, so the program ends here instead.
  if (Status sandbox = bubblewrap_can_start(); !sandbox) {
    return Failure{"the web engine's sandbox cannot start: " + sandbox.error()};
  }
  keep_platform_caches_off_disk();
  do_without_a_session_bus_if_none_runs();
  // The desktop entry finds our windows by this class.
  g_set_prgname(identity.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return Failure{"cannot open a display (is DISPLAY set and the X server reachable?)"};
  }
  gdk_set_program_class(identity.identifier.c_str());
  return ok_status();
}

Status GtkEngine::set_icon(std::span<const unsigned char> png) {
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError *error = nullptr;
  bool loaded = loader && gdk_pixbuf_loader_write(loader, png.data(), png.size(), &error) &&
                gdk_pixbuf_loader_close(loader, &error);
  Status outcome = ok_status();
  if (loaded) {
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    outcome = Failure{error ? error->message : "no PNG loader"};
  }
  if (error) {
    g_error_free(error);
  }
  if (loader) {
    g_object_unref(loader);
  }
  return outcome;
}

void GtkEngine::open_view(ViewId id, const ViewSettings &look, std::function<void(Status)> opened) {
  auto record = std::make_unique<View>();
  View *view = record.get();
  view->engine = this;
  view->id = id;
  view->content = content_with_message_handler(view);
  for (const std::string &script : look.document_start_scripts) {
    WebKitUserScript *user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view->content, user_script);
    webkit_user_script_unref(user_script);
  }

  WebKitSettings *settings = web_view_settings(look, events_->full_screen_allowed(id));
  view->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(),
                                                "user-content-manager", view->content, "settings",
                                                settings, nullptr));
  g_object_unref(settings);
  g_object_ref(view->web_view);
  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(on_decide_policy), view);
  g_signal_connect(view->web_view, "create", G_CALLBACK(on_create), view);
  g_signal_connect(view->web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   view);
  if (!events_->drop_allowed(id)) {
    // A drop would load what was dropped, a javascript: address included.
    gtk_drag_dest_unset(GTK_WIDGET(view->web_view));
  }
  g_signal_connect(view->web_view, "permission-request", G_CALLBACK(on_permission_request),
                   nullptr);

  view->window = toplevel_for(look);
  if (look.background) {
    apply_background(view->window, view->web_view, *look.background);
  }
  gtk_container_add(GTK_CONTAINER(view->window), GTK_WIDGET(view->web_view));
  g_signal_connect(view->window, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer data) {
                     auto *closing = static_cast<View *>(data);
                     closing->engine->forget(closing);
                   }),
                   view);
  views_.emplace(id, std::move(record));
  webkit_web_view_load_uri(view->web_view, look.window.url.c_str());
  gtk_widget_show_all(GTK_WIDGET(view->window));
  opened(ok_status());
}

void GtkEngine::forget(View *view) {
  auto found = views_.find(view->id);
  if (found == views_.end() || found->second.get() != view) {
    return;
  }
  // Web views and their content managers can outlive the window a little;
  // nothing of theirs may reach the freed record.
  g_signal_handlers_disconnect_by_data(view->content, view);
  g_signal_handlers_disconnect_by_data(view->web_view, view);
  g_object_unref(view->content);
  g_object_unref(view->web_view);
  ViewId id = view->id;
  views_.erase(found);
  events_->view_closed(id);
}

void GtkEngine::load(ViewId id, const std::string &uri) {
  if (WebKitWebView *view = web_view(id)) {
    webkit_web_view_load_uri(view, uri.c_str());
  }
}

void GtkEngine::show_notice(ViewId id, const std::string &html) {
  auto found = views_.find(id);
  if (found == views_.end()) {
    return;
  }
  // Any other address would pass with it; this one only the engine knows.
  View &view = *found->second;
  view.notice_address = "about:blank#notice-" + unguessable_token();
  webkit_web_view_load_html(view.web_view, html.c_str(), view.notice_address.c_str());
}

// Every path to a download (an attachment, a download link, a blob) ends
// here. Refused, it is cancelled before a destination is chosen, so nothing
// touches the disk; a download of no view of ours is refused.
void GtkEngine::on_download_started(WebKitWebContext *, WebKitDownload *download, gpointer data) {
  auto *engine = static_cast<GtkEngine *>(data);
  const View *view = engine->showing(webkit_download_get_web_view(download));
  if (view && engine->events_->download_allowed(view->id)) {
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  webkit_download_cancel(download);
}

const GtkEngine::View *GtkEngine::showing(WebKitWebView *web_view) const {
  for (const auto &[id, view] : views_) {
    if (view->web_view == web_view) {
      return view.get();
    }
  }
  return nullptr;
}

void GtkEngine::close_view(ViewId id) {
  if (GtkWindow *closing = window(id)) {
    gtk_widget_destroy(GTK_WIDGET(closing));
  }
}

void GtkEngine::defer(std::function<void()> task) { run_from_loop(std::move(task)); }

void GtkEngine::run() { gtk_main(); }

void GtkEngine::quit() { gtk_main_quit(); }

GtkWindow *GtkEngine::window(ViewId id) const {
  auto found = views_.find(id);
  return found == views_.end() ? nullptr : found->second->window;
}

WebKitWebView *GtkEngine::web_view(ViewId id) const {
  auto found = views_.find(id);
  return found == views_.end() ? nullptr : found->second->web_view;
}

void GtkEngine::stop_sandbox_bus_proxies() { shell::stop_sandbox_bus_proxies(); }

} // namespace murk::shell
