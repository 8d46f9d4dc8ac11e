#include "webkit_driver.h"

#include <chrono>

namespace murk::testing {

bool pump_until(const std::function<bool()> &done, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return done();
    }
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) {
      g_usleep(1000);
    }
  }
  return true;
}

void pump_for(double seconds) {
  pump_until([] { return false; }, seconds);
}

namespace {

struct ScriptRun {
  bool finished = false;
  Result<std::string> result = Failure{"not run"};
};

// WebKit answers a script whose document went away mid-run only when its
// view closes, long after the caller stopped waiting: the answer keeps the
// run alive itself.
using SharedRun = std::shared_ptr<ScriptRun>;

void on_script_finished(GObject *source, GAsyncResult *async, gpointer data) {
  std::unique_ptr<SharedRun> held(static_cast<SharedRun *>(data));
  ScriptRun *run = held->get();
  GError *error = nullptr;
  JSCValue *value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), async, &error);
  if (value == nullptr) {
    run->result = Failure{error ? error->message : "script failed"};
    if (error) {
      g_error_free(error);
    }
  } else {
    char *text = jsc_value_to_string(value);
    run->result = std::string(text ? text : "");
    g_free(text);
    g_object_unref(value);
  }
  run->finished = true;
}

} // namespace

Result<std::string> run_in_page(WebKitWebView *view, const std::string &body, double seconds) {
  auto run = std::make_shared<ScriptRun>();
  std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(view, wrapped.c_str(), -1, nullptr, nullptr,
                                                 nullptr, nullptr, on_script_finished,
                                                 new SharedRun(run));
  if (!pump_until([&] { return run->finished; }, seconds)) {
    return Failure{"script did not finish"};
  }
  return run->result;
}

bool wait_for_load(WebKitWebView *view, double seconds) {
  return pump_until(
      [view] {
        return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) != nullptr;
      },
      seconds);
}

LoopbackServer::LoopbackServer() {
  service_ = g_threaded_socket_service_new(4);
  GInetAddress *loopback = g_inet_address_new_from_string("127.0.0.1");
  GSocketAddress *address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress *bound = nullptr;
  g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                G_SOCKET_PROTOCOL_TCP, nullptr, &bound, nullptr);
  if (bound) {
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
  }
  g_object_unref(address);
  g_object_unref(loopback);
  g_signal_connect_data(
      service_, "run", G_CALLBACK(on_request), new std::shared_ptr<State>(state_),
      +[](gpointer data, GClosure *) { delete static_cast<std::shared_ptr<State> *>(data); },
      GConnectFlags(0));
  g_socket_service_start(service_);
}

LoopbackServer::~LoopbackServer() {
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
}

void LoopbackServer::add_page(const std::string &path, const std::string &html) {
  std::lock_guard lock(state_->mutex);
  state_->pages[path] = Response{.body = html};
}

void LoopbackServer::add_response(const std::string &path, const std::string &status,
                                  const std::vector<std::string> &headers,
                                  const std::string &body) {
  std::lock_guard lock(state_->mutex);
  state_->pages[path] = Response{status, headers, body};
}

std::string LoopbackServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> LoopbackServer::request_lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

gboolean LoopbackServer::on_request(GThreadedSocketService *, GSocketConnection *connection,
                                    GObject *, gpointer data) {
  std::shared_ptr<State> self = *static_cast<std::shared_ptr<State> *>(data);
  GInputStream *in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GDataInputStream *lines = g_data_input_stream_new(in);
  g_filter_input_stream_set_close_base_stream(G_FILTER_INPUT_STREAM(lines), FALSE);
  char *request_line = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
  for (;;) { // skip the headers
    char *header = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
    bool end = header == nullptr || header[0] == '\0' || g_strcmp0(header, "\r") == 0;
    g_free(header);
    if (end) {
      break;
    }
  }
  std::string line = request_line ? request_line : "";
  g_free(request_line);
  g_object_unref(lines);
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  std::string path;
  std::size_t first = line.find(' ');
  std::size_t second = line.find(' ', first + 1);
  if (first != std::string::npos && second != std::string::npos) {
    path = line.substr(first + 1, second - first - 1);
  }
  Response reply{"404 Not Found",
                 {"Content-Type: text/html; charset=utf-8"},
                 "<!doctype html><title>not found</title>"};
  {
    std::lock_guard lock(self->mutex);
    self->lines.push_back(line);
    std::string page_path = path.substr(0, path.find('?'));
    auto found = self->pages.find(page_path);
    if (found != self->pages.end()) {
      reply = found->second;
    }
  }
  std::string response = "HTTP/1.1 " + reply.status + "\r\n";
  for (const std::string &header : reply.headers) {
    response += header + "\r\n";
  }
  response += "Content-Length: " + std::to_string(reply.body.size()) +
              "\r\nConnection: close\r\n\r\n" + reply.body;
  GOutputStream *out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  return TRUE;
}

} // namespace murk::testing
