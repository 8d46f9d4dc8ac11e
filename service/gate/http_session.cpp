#include "http_session.h"

#include <boost/beast/websocket/rfc6455.hpp>

#include "bridge.h"
#include "routes.h"

namespace murk::gate {

namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

constexpr auto kHeadTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxHeadBytes = 8 * 1024;

bool offers_janus_protocol(std::string_view offered) {
  while (!offered.empty()) {
    const auto comma = offered.find(',');
    auto token = offered.substr(0, comma);
    while (token.starts_with(' '))
      token.remove_prefix(1);
    while (token.ends_with(' '))
      token.remove_suffix(1);
    if (token == "janus-protocol") {
      return true;
    }
    if (comma == std::string_view::npos) {
      break;
    }
    offered.remove_prefix(comma + 1);
  }
  return false;
}

} // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket socket, GateContext &context)
    : context_(context), slot_(std::make_unique<ConnectionSlot>(context.stats)),
      stream_(std::move(socket)) {}

HttpSession::~HttpSession() { context_.connections.erase(this); }

void HttpSession::keep_closer() {
  context_.connections[this] = {
      .bucket = {}, .close = [weak = std::weak_ptr<HttpSession>(shared_from_this())](Closing) {
        if (auto self = weak.lock()) {
          error_code ignored;
          self->stream_.socket().close(ignored);
        }
      }};
}

void HttpSession::start() {
  keep_closer();
  read_head();
}

void HttpSession::refuse_busy() {
  keep_closer();
  context_.stats.refused("the connection limit was reached");
  send(refusal_response(http::status::service_unavailable, "the service is busy", 11));
}

void HttpSession::read_head() {
  parser_.emplace();
  parser_->header_limit(kMaxHeadBytes);
  parser_->body_limit(0);
  stream_.expires_after(kHeadTimeout);
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](error_code error, std::size_t) { self->on_head(error); });
}

void HttpSession::on_head(error_code error) {
  if (error == beast::error::timeout) {
    context_.stats.refused("a request head took too long");
    return;
  }
  if (error == http::error::end_of_stream || error == boost::asio::error::connection_reset) {
    return;
  }
  if (error) {
    context_.stats.refused("a malformed or oversized request head");
    return send(refusal_response(http::status::bad_request, "bad request", 11));
  }
  answer(parser_->get());
}

std::optional<std::string_view> HttpSession::signal_refusal(const Request &request) const {
  if (!beast::websocket::is_upgrade(request)) {
    return "a WebSocket upgrade is needed";
  }
  if (request[http::field::origin] != context_.options.origin) {
    return "the origin is not this service's";
  }
  if (!offers_janus_protocol(request[http::field::sec_websocket_protocol])) {
    return "the janus-protocol subprotocol is needed";
  }
  return std::nullopt;
}

void HttpSession::answer(const Request &request) {
  const auto version = request.version();
  if (request.method() != http::verb::get) {
    context_.stats.refused("a method other than GET");
    return send(refusal_response(http::status::method_not_allowed, "only GET is served", version));
  }
  const auto route = route_target(request.target());
  const bool keep_alive = request.keep_alive();
  switch (route.kind) {
  case RouteKind::page:
    return send(page_response(http::status::ok, context_.page.index.content_type,
                              context_.page.index.body, version, keep_alive));
  case RouteKind::config:
    return send(page_response(http::status::ok, "application/json",
                              context_.config.render(std::chrono::system_clock::now()), version,
                              keep_alive));
  case RouteKind::asset:
    if (const auto found = context_.page.assets.find(route.asset);
        found != context_.page.assets.end()) {
      return send(page_response(http::status::ok, found->second.content_type, found->second.body,
                                version, keep_alive));
    }
    break;
  case RouteKind::signal:
    if (const auto refusal = signal_refusal(request)) {
      context_.stats.refused(*refusal);
      return send(refusal_response(*refusal == "the origin is not this service's"
                                       ? http::status::forbidden
                                       : http::status::bad_request,
                                   *refusal, version));
    }
    return upgrade(parser_->release(), route);
  case RouteKind::not_found:
    break;
  }
  context_.stats.refused("an unknown address");
  send(refusal_response(http::status::not_found, "not found", version));
}

void HttpSession::upgrade(Request request, const Route &route) {
  context_.connections.erase(this); // the bridge takes the socket and keeps its own
  auto bridge = std::make_shared<Bridge>(std::move(stream_), context_, tier_capacity(route.tier),
                                         route.bucket, std::move(slot_));
  bridge->start(std::move(request));
}

void HttpSession::send(HttpResponse response) {
  auto shared = std::make_shared<HttpResponse>(std::move(response));
  stream_.expires_after(kHeadTimeout);
  http::async_write(
      stream_, *shared, [self = shared_from_this(), shared](error_code error, std::size_t) {
        if (!error && shared->keep_alive()) {
          return self->read_head();
        }
        error_code ignored;
        self->stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
      });
}

} // namespace murk::gate
