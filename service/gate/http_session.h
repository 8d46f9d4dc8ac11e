#pragma once
// One client TCP connection until it asks for the signalling socket: reads
// request heads (bounded in size and time) and answers from the page files.
#include <memory>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "gate_context.h"
#include "http_responses.h"
#include "routes.h"

namespace murk::gate {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
  HttpSession(boost::asio::ip::tcp::socket socket, GateContext &context);
  ~HttpSession();
  void start();
  // Answers 503 and closes: the gate holds as many connections as it may.
  void refuse_busy();

private:
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;
  void keep_closer();
  void read_head();
  void on_head(boost::system::error_code error);
  void answer(const Request &request);
  void upgrade(Request request, const Route &route);
  void send(HttpResponse response);
  std::optional<std::string_view> signal_refusal(const Request &request) const;

  GateContext &context_;
  std::unique_ptr<ConnectionSlot> slot_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
};

} // namespace murk::gate
