#include "http_responses.h"

#include <string>

namespace murk::gate {

namespace http = boost::beast::http;

HttpResponse page_response(http::status status, std::string_view content_type, std::string body,
                           unsigned version, bool keep_alive) {
  HttpResponse response{status, version};
  response.set(http::field::server, "murkhalls-gate");
  response.set(http::field::content_type, content_type);
  response.set("Content-Security-Policy", kContentSecurityPolicy);
  response.set("Referrer-Policy", "no-referrer");
  response.set("X-Content-Type-Options", "nosniff");
  response.set(http::field::cache_control, "no-store");
  response.set("Cross-Origin-Opener-Policy", "same-origin");
  response.set("Permissions-Policy", "camera=(self), microphone=(self), display-capture=(self)");
  response.keep_alive(keep_alive);
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

HttpResponse refusal_response(http::status status, std::string_view reason, unsigned version) {
  return page_response(status, "text/plain; charset=utf-8", std::string(reason) + "\n", version,
                       false);
}

} // namespace murk::gate
