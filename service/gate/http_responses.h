#pragma once
// Every HTTP answer the gate gives, with the page's headers on each.
#include <string_view>

#include <boost/beast/http.hpp>

namespace murk::gate {

using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

HttpResponse page_response(boost::beast::http::status status, std::string_view content_type,
                           std::string body, unsigned version, bool keep_alive);

// A short plain-text refusal; the text is a fixed reason.
HttpResponse refusal_response(boost::beast::http::status status, std::string_view reason,
                              unsigned version);

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self' data: blob:; media-src 'self' blob: mediastream:; worker-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

} // namespace murk::gate
