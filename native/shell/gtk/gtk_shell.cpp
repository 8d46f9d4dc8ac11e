#include "gtk_shell.h"

#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/bridge_message.h"
#include "core/bridge_script.h"
#include "local_scheme.h"
#include "permission_prompt.h"
#include "sandbox_records.h"
#include "session_services.h"

namespace murk::shell {

struct GtkShell::ShellWindow {
  GtkShell *shell = nullptr;
  std::string label;
  GtkWindow *window = nullptr;
  WebKitWebView *view = nullptr;
  WebKitUserContentManager *content = nullptr;
  bool local_content = false;  // shows the embedded pages, not a remote site
  std::string home_uri;        // what the window was opened on
  std::vector<gint64> reloads; // when the launcher page was last reloaded after a crash
  Dispatcher::LogLine log;
};

namespace {

void log_line(const std::string &line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool on_main_thread() { return syscall(SYS_gettid) == getpid(); }

// Holds the page's pending reply until we answer it, possibly later (window
// creation answers from an idle callback).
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

IncomingMessage read_message(JSCValue *message) {
  if (!jsc_value_is_string(message)) {
    return {}; // not from the bridge script: no key, so it is dropped
  }
  char *text = jsc_value_to_string(message);
  IncomingMessage incoming = parse_bridge_message(text ? text : "");
  g_free(text);
  return incoming;
}

gboolean on_script_message(WebKitUserContentManager *, JSCValue *message,
                           WebKitScriptMessageReply *reply, gpointer data) {
  auto *window = static_cast<GtkShell::ShellWindow *>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  CallSource source{window->label, origin_of_uri(webkit_web_view_get_uri(window->view))};
  window->shell->dispatcher().dispatch(read_message(message), source, [pending](Reply answer) {
    std::string envelope = (answer.success ? "1" : "0") + answer.json;
    JSCValue *value = jsc_value_new_string(pending->context, envelope.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  });
  return TRUE;
}

bool has_scheme(const char *uri, const char *scheme) {
  gchar *found = uri ? g_uri_parse_scheme(uri) : nullptr;
  bool same = found && g_ascii_strcasecmp(found, scheme) == 0;
  g_free(found);
  return same;
}

// The launcher shows its own page and nothing else: whatever starts a
// navigation (a drop, a link, a script, a redirect), it may not leave the
// local origin, or the bridge would serve a page that is not ours.
bool navigation_allowed(const GtkShell::ShellWindow &window, const char *target) {
  if (window.local_content) {
    return origin_of_uri(target) == kLocalOrigin;
  }
  // A remote page must never reach the local origin, which is the one that
  // may call the program's commands, nor the user's files.
  return !has_scheme(target, "file") && !has_scheme(target, std::string(kLocalScheme).c_str());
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

gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto *window = static_cast<GtkShell::ShellWindow *>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision); // popups and new windows open nothing
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // WebKit's default turns what it cannot show into a download; nothing of
    // a page is ever saved, so such a response is simply not shown.
    auto *response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response_decision) ||
        is_attachment(webkit_response_policy_decision_get_response(response_decision))) {
      webkit_policy_decision_ignore(decision);
    } else {
      webkit_policy_decision_use(decision);
    }
    return TRUE;
  }
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!navigation_allowed(*window, target)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget *on_create(WebKitWebView *, WebKitNavigationAction *, gpointer) { return nullptr; }

const char *termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
  case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
    return "it ran out of memory";
  case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
    return "it was stopped";
  default:
    return "it crashed";
  }
}

constexpr int kLauncherReloadsPerMinute = 3;

std::string message_page(const std::string &heading, const std::string &text) {
  gchar *escaped_heading = g_markup_escape_text(heading.c_str(), -1);
  gchar *escaped_text = g_markup_escape_text(text.c_str(), -1);
  std::string page = std::string("<!doctype html><html><head><meta charset='utf-8'></head>"
                                 "<body style='background:#050507;color:#e8e8ee;"
                                 "font:16px sans-serif;margin:15vh 10vw'><h1>") +
                     escaped_heading + "</h1><p>" + escaped_text + "</p></body></html>";
  g_free(escaped_heading);
  g_free(escaped_text);
  return page;
}

// The launcher reloads its own page; a room window says the room ended
// rather than staying blank. A launcher page that keeps dying is not
// reloaded for ever.
bool reload_launcher(GtkShell::ShellWindow &window) {
  gint64 now = g_get_monotonic_time();
  std::erase_if(window.reloads, [now](gint64 at) { return now - at > G_USEC_PER_SEC * 60; });
  if (window.reloads.size() >= kLauncherReloadsPerMinute) {
    return false;
  }
  window.reloads.push_back(now);
  webkit_web_view_load_uri(window.view, window.home_uri.c_str());
  return true;
}

void on_web_process_terminated(WebKitWebView *view, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto &window = *static_cast<GtkShell::ShellWindow *>(data);
  std::string why = termination_reason(reason);
  if (window.local_content) {
    bool reloaded = reload_launcher(window);
    window.log("murkhalls: the launcher page stopped (" + why + "); " +
               (reloaded ? "reloading it" : "it stopped too often and is not reloaded"));
    if (!reloaded) {
      webkit_web_view_load_html(
          view,
          message_page("The launcher stopped",
                       "Its page stopped " + std::to_string(kLauncherReloadsPerMinute) +
                           " times in a minute. Close this window and start Murkhalls again.")
              .c_str(),
          nullptr);
    }
    return;
  }
  window.log("murkhalls: the room page in window \"" + window.label + "\" stopped (" + why + ")");
  webkit_web_view_load_html(
      view,
      message_page("This room has ended",
                   "The room's page stopped (" + why +
                       "). Close this window and open the room again from the launcher.")
          .c_str(),
      nullptr);
}

// Every path to a download (an attachment, a download link, a blob) ends
// here; cancelled before a destination is chosen, nothing touches the disk.
gboolean on_decide_destination(WebKitDownload *download, gchar *, gpointer) {
  webkit_download_cancel(download);
  return TRUE;
}

void on_download_started(WebKitWebContext *, WebKitDownload *download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  webkit_download_cancel(download);
}

void refuse_downloads(WebKitWebContext *context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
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

void enable_if_present(WebKitSettings *settings, const char *property) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(settings), property)) {
    g_object_set(settings, property, TRUE, nullptr);
  }
}

WebKitSettings *web_view_settings(bool local_content, bool hardware_acceleration) {
  WebKitSettings *settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // A full-screen page loses the caption and could draw a fake launcher over
  // the desktop; no view here shows a notice, so none goes full screen.
  webkit_settings_set_enable_fullscreen(settings, FALSE);
  if (!hardware_acceleration) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (!local_content) {
    // Room pages need capture and real-time media as far as this build has them.
    enable_if_present(settings, "enable-media-stream");
    enable_if_present(settings, "enable-webrtc");
    enable_if_present(settings, "enable-mediasource");
    enable_if_present(settings, "enable-media-capabilities");
  }
  return settings;
}

// Mesa keeps compiled shaders under ~/.cache, GStreamer its plugin registry
// there and dconf a file under XDG_RUNTIME_DIR. The promise is nothing on
// disk, so all three stay in memory; /proc takes no new files, so the registry
// is rebuilt in memory and never saved. Set before GTK starts so the web
// processes inherit it too.
void keep_platform_caches_off_disk() {
  g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  g_setenv("GST_REGISTRY", "/proc/murkhalls-keeps-no-gstreamer-registry", TRUE);
}

} // namespace

std::string origin_of_uri(const char *uri) {
  if (uri == nullptr) {
    return "null";
  }
  GUri *parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr || g_uri_get_host(parsed) == nullptr || *g_uri_get_host(parsed) == '\0') {
    if (parsed) {
      g_uri_unref(parsed);
    }
    return "null";
  }
  gchar *scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
  gchar *host = g_ascii_strdown(g_uri_get_host(parsed), -1);
  std::string origin(scheme);
  origin.append("://").append(host);
  if (g_uri_get_port(parsed) != -1) {
    origin.append(":").append(std::to_string(g_uri_get_port(parsed)));
  }
  g_free(scheme);
  g_free(host);
  g_uri_unref(parsed);
  return origin;
}

GtkShell::GtkShell(const Config &config, std::string call_key, Router router,
                   Dispatcher::LogLine log)
    : config_(config), call_key_(std::move(call_key)), log_(log ? std::move(log) : log_line),
      dispatcher_(config_, call_key_, std::move(router), *this, log_) {}

GtkShell::~GtkShell() {
  while (!windows_.empty()) {
    gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
  }
  if (context_) {
    g_object_unref(context_);
    remove_own_sandbox_records();
  }
}

WebKitWebContext *GtkShell::context() {
  if (context_ == nullptr) {
    // One private context: nothing of any page is kept on disk.
    context_ = webkit_web_context_new_ephemeral();
    // Web processes run in bubblewrap: a compromised page process sees
    // neither HOME nor the user's other files.
    webkit_web_context_set_sandbox_enabled(context_, TRUE);
    refuse_downloads(context_);
    register_local_scheme(context_, config_.pages, [this](WebKitWebView *view) {
      for (const auto &[label, window] : windows_) {
        if (window->view == view) {
          return window->local_content;
        }
      }
      return false;
    });
  }
  return context_;
}

void GtkShell::load_default_icon() {
  if (config_.icon_png.empty()) {
    log_("murkhalls: warning: no window icon is built in; windows open without one");
    return;
  }
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError *error = nullptr;
  bool loaded =
      loader &&
      gdk_pixbuf_loader_write(loader, config_.icon_png.data(), config_.icon_png.size(), &error) &&
      gdk_pixbuf_loader_close(loader, &error);
  if (loaded) {
    gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
  } else {
    log_(std::string("murkhalls: warning: the window icon could not be loaded (") +
         (error ? error->message : "no PNG loader") + "); windows open without one");
  }
  if (error) {
    g_error_free(error);
  }
  if (loader) {
    g_object_unref(loader);
  }
}

Status GtkShell::start() {
  if (!on_main_thread()) {
    return Failure{"the event loop can only run on the process's main thread"};
  }
  keep_platform_caches_off_disk();
  do_without_a_session_bus_if_none_runs();
  // The desktop entry finds our windows by this class.
  g_set_prgname(config_.identity.identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return Failure{"cannot open a display (is DISPLAY set and the X server reachable?)"};
  }
  gdk_set_program_class(config_.identity.identifier.c_str());
  load_default_icon();
  for (const WindowConfig &launcher : config_.windows) {
    std::string uri = std::string(kLocalOrigin) + launcher.page;
    auto opened = open_window(launcher, uri, true);
    if (!opened) {
      return Failure{opened.error()};
    }
  }
  return ok_status();
}

void GtkShell::run() {
  if (windows_.empty()) {
    return;
  }
  running_ = true;
  gtk_main();
  running_ = false;
}

Result<GtkShell::ShellWindow *> GtkShell::open_window(const WindowConfig &look,
                                                      const std::string &uri, bool local_content) {
  const std::string &label = look.label;
  if (windows_.find(label) != windows_.end()) {
    return Failure{"a window labelled \"" + label + "\" is already open"};
  }
  auto record = std::make_unique<ShellWindow>();
  ShellWindow *window = record.get();
  window->shell = this;
  window->label = label;
  window->local_content = local_content;
  window->home_uri = uri;
  window->log = log_;

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  std::string script = bridge_script_with_key(config_.bridge_script, call_key_);
  WebKitUserScript *bridge =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandlerName);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), window);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandlerName).c_str(), nullptr);

  WebKitSettings *settings = web_view_settings(local_content, look.hardware_acceleration);
  window->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context(),
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  window->content = content; // released with the window
  g_object_ref(window->view);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(window->view, "create", G_CALLBACK(on_create), window);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                   window);
  // A drop would load what was dropped, a javascript: address included.
  gtk_drag_dest_unset(GTK_WIDGET(window->view));
  connect_permission_prompt(window->view);

  window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // A group of its own: a prompt that is modal to this window leaves the
  // others usable.
  GtkWindowGroup *group = gtk_window_group_new();
  gtk_window_group_add_window(group, window->window);
  g_object_unref(group);
  gtk_window_set_title(window->window, look.title.c_str());
  gtk_window_set_default_size(window->window, look.width, look.height);
  GdkGeometry hints{};
  hints.min_width = look.min_width;
  hints.min_height = look.min_height;
  gtk_window_set_geometry_hints(window->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (look.background) {
    apply_background(window->window, window->view, *look.background);
  }
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  g_signal_connect(window->window, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer data) {
                     auto *closing = static_cast<ShellWindow *>(data);
                     closing->shell->forget_window(closing);
                   }),
                   window);

  windows_.emplace(label, std::move(record));
  webkit_web_view_load_uri(window->view, uri.c_str());
  gtk_widget_show_all(GTK_WIDGET(window->window));
  return window;
}

void GtkShell::forget_window(ShellWindow *window) {
  auto found = windows_.find(window->label);
  if (found == windows_.end() || found->second.get() != window) {
    return;
  }
  // Web views and their content managers can outlive the window a little;
  // nothing of theirs may reach the freed record.
  g_signal_handlers_disconnect_by_data(window->content, window);
  g_signal_handlers_disconnect_by_data(window->view, window);
  g_object_unref(window->content);
  g_object_unref(window->view);
  windows_.erase(found);
  if (windows_.empty() && running_) {
    gtk_main_quit();
  }
}

void GtkShell::create_window(WindowSpec spec, Done done) {
  // Called from inside the web view's message handling: creating a web view
  // there would re-enter it, so the window is made from the loop instead.
  struct Request {
    GtkShell *shell;
    WindowSpec spec;
    Done done;
  };
  auto *request = new Request{this, std::move(spec), std::move(done)};
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer data) -> gboolean {
        std::unique_ptr<Request> owned(static_cast<Request *>(data));
        const WindowSpec &spec = owned->spec;
        if (!spec.private_mode) {
          owned->done("this shell opens private web views only");
          return G_SOURCE_REMOVE;
        }
        WindowConfig look;
        look.label = spec.label;
        look.title = spec.title;
        look.width = spec.width;
        look.height = spec.height;
        look.min_width = spec.min_width;
        look.min_height = spec.min_height;
        auto opened = owned->shell->open_window(look, spec.url, false);
        owned->done(opened ? std::nullopt : std::optional<std::string>(opened.error()));
        return G_SOURCE_REMOVE;
      },
      request, nullptr);
}

GtkWindow *GtkShell::window(const std::string &label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->window;
}

WebKitWebView *GtkShell::web_view(const std::string &label) const {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second->view;
}

std::vector<std::string> GtkShell::labels() const {
  std::vector<std::string> out;
  for (const auto &entry : windows_) {
    out.push_back(entry.first);
  }
  return out;
}

} // namespace murk::shell
