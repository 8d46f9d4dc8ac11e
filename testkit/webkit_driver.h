#pragma once
// Drives WebKitGTK views in-process under Xvfb, for the tests and the
// benchmarks alike: pump the loop until something happens, run page script,
// serve pages on loopback.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/result.h"

namespace murk::testing {

// Runs the main loop until `done` holds or `seconds` pass; returns `done()`.
bool pump_until(const std::function<bool()> &done, double seconds = 20);
void pump_for(double seconds);

// Runs `body` as an async function in the page's main world and gives
// JSON.stringify of what it returns (or the thrown text as a failure).
Result<std::string> run_in_page(WebKitWebView *view, const std::string &body, double seconds = 30);

bool wait_for_load(WebKitWebView *view, double seconds = 20);

// A plain HTTP server on 127.0.0.1 that serves fixed pages and logs request lines.
class LoopbackServer {
public:
  LoopbackServer();
  ~LoopbackServer();
  void add_page(const std::string &path, const std::string &html);
  // A response of the test's own making: status line text and extra header lines.
  void add_response(const std::string &path, const std::string &status,
                    const std::vector<std::string> &headers, const std::string &body);
  std::string origin() const; // http://127.0.0.1:PORT
  int port() const { return port_; }
  std::vector<std::string> request_lines() const;

private:
  // Shared with the service's worker threads, which may still be answering
  // a request while the server object goes away.
  struct Response {
    std::string status = "200 OK";
    std::vector<std::string> headers{"Content-Type: text/html; charset=utf-8"};
    std::string body;
  };
  struct State {
    std::mutex mutex;
    std::map<std::string, Response> pages;
    std::vector<std::string> lines;
  };
  static gboolean on_request(GThreadedSocketService *, GSocketConnection *, GObject *,
                             gpointer state);
  GSocketService *service_ = nullptr;
  int port_ = 0;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace murk::testing
