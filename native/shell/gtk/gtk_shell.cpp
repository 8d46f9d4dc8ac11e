#include "gtk_shell.h"

#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

#include "core/bridge_message.h"
#include "core/bridge_script.h"
#include "desktop_settings.h"
#include "fullscreen_guard.h"
#include "local_scheme.h"
#include "permission_prompt.h"

namespace murk::shell {

struct GtkShell::ShellWindow {
  GtkShell *shell = nullptr;
  std::string label;
  GtkWindow *window = nullptr;
  WebKitWebView *view = nullptr;
  WebKitUserContentManager *content = nullptr;
  bool local_content = false; // shows the embedded pages, not a remote site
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

gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto *window = static_cast<GtkShell::ShellWindow *>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision); // popups and new windows open nothing
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A dropped file would navigate to it; a remote page must never reach the
  // local origin, which is the one that may call the program's commands.
  bool to_local = has_scheme(target, std::string(kLocalScheme).c_str());
  if (has_scheme(target, "file") || (to_local && !window->local_content)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget *on_create(WebKitWebView *, WebKitNavigationAction *, gpointer) { return nullptr; }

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

// Mesa keeps compiled shaders under ~/.cache and GStreamer its plugin
// registry there. The promise is nothing on disk, so both stay in memory;
// /proc takes no new files, so the registry is rebuilt in memory and never
// saved. dconf keeps the user's desktop settings readable and its one flag
// file in the RAM runtime folder; where that folder is not in RAM, GSettings
// stays in memory (desktop_settings.h). Set before GTK starts so the web
// processes inherit it too.
void keep_platform_caches_off_disk() {
  g_setenv("MESA_SHADER_CACHE_DISABLE", "true", TRUE);
  choose_gsettings_backend();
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
  }
}

WebKitWebContext *GtkShell::context() {
  if (context_ == nullptr) {
    // One private context: nothing of any page is kept on disk.
    context_ = webkit_web_context_new_ephemeral();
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
  connect_permission_prompt(window->view);

  window->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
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
  guard_close_during_fullscreen_change(window->window, window->view);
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
