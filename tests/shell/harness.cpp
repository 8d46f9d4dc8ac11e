#include "harness.h"

#include "config/shell_config.h"

namespace murk::testing {

std::string invoke_from_page(WebKitWebView *view, const std::string &command,
                             const std::string &args_js, double seconds) {
  std::string body = "const call = window.__MURKHALLS__.core.invoke(" + command + ", " + args_js +
                     ").then(value => ({ok: true, value}), error => ({ok: false, error}));"
                     "const timeout = new Promise(r => setTimeout(() => r('pending'), " +
                     std::to_string(static_cast<int>(seconds * 1000)) +
                     "));"
                     "return Promise.race([call, timeout]);";
  Result<std::string> result = run_in_page(view, body);
  return result ? *result : "script failure: " + result.error();
}

std::string post_by_hand(WebKitWebView *view, const std::string &key, const std::string &command,
                         const std::string &args_js) {
  std::string body = "const reply = await window.webkit.messageHandlers.murkhalls.postMessage(" +
                     shell::Json(key + "\n").dump() + " + 'j' + JSON.stringify(" + command +
                     ") + JSON.stringify(" + args_js +
                     "));"
                     "if (typeof reply !== 'string') { return 'no reply'; }"
                     "const value = JSON.parse(reply.slice(1));"
                     "return reply[0] === '1' ? {ok: true, value} : {ok: false, error: value};";
  Result<std::string> result = run_in_page(view, body);
  return result ? *result : "script failure: " + result.error();
}

bool has_bridge(WebKitWebView *view) {
  Result<std::string> result = run_in_page(view, "return '__MURKHALLS__' in window;");
  return result && *result == "true";
}

shell::Config test_config(const std::string &index_html) {
  shell::Config config = *config::build_shell_config();
  config.pages = shell::PageStore();
  config.pages.add("/index.html", shell::brotli_compress(index_html));
  return config;
}

} // namespace murk::testing
