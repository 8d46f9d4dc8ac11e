#include "local_scheme.h"

#include <memory>
#include <string>

#include "shell/core/dispatch.h"

namespace murk::shell {
namespace {

void refuse(WebKitURISchemeRequest *request, const std::string &why) {
  GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest *request, gpointer data) {
  const auto &pages = *static_cast<LocalPages *>(data);
  WebKitWebView *view = webkit_uri_scheme_request_get_web_view(request);
  Result<ServedPage> page =
      view ? pages(view, webkit_uri_scheme_request_get_uri(request))
           : Result<ServedPage>(Failure{"the local origin is not available to this page"});
  if (!page) {
    refuse(request, page.error());
    return;
  }
  // The stream owns a copy of the decompressed page; nothing is cached.
  auto *body = new Bytes(std::move(page->body));
  GBytes *bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), +[](gpointer owned) { delete static_cast<Bytes *>(owned); },
      body);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse *response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, page->mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

} // namespace

void register_local_scheme(WebKitWebContext *context, LocalPages pages) {
  std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, new LocalPages(std::move(pages)),
      +[](gpointer owned) { delete static_cast<LocalPages *>(owned); });
  // Local: remote pages can neither load, frame nor navigate to it.
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

} // namespace murk::shell
