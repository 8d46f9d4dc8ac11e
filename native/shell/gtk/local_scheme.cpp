#include "local_scheme.h"

#include <memory>
#include <string>

#include "core/dispatch.h"

namespace murk::shell {
namespace {

struct SchemeState {
  const PageStore *pages;
  std::function<bool(WebKitWebView *)> shows_local_content;
};

void refuse(WebKitURISchemeRequest *request, const char *why) {
  GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

bool host_is_local(WebKitURISchemeRequest *request) {
  GUri *uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  bool local = uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
  if (uri) {
    g_uri_unref(uri);
  }
  return local;
}

void serve(WebKitURISchemeRequest *request, gpointer data) {
  auto *state = static_cast<SchemeState *>(data);
  WebKitWebView *view = webkit_uri_scheme_request_get_web_view(request);
  if (!host_is_local(request) || view == nullptr || !state->shows_local_content(view)) {
    refuse(request, "the local origin is not available to this page");
    return;
  }
  Result<ServedPage> page = state->pages->serve(webkit_uri_scheme_request_get_path(request));
  if (!page) {
    refuse(request, page.error().c_str());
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

void register_local_scheme(WebKitWebContext *context, const PageStore &pages,
                           std::function<bool(WebKitWebView *)> shows_local_content) {
  std::string scheme(kLocalScheme);
  auto *state = new SchemeState{&pages, std::move(shows_local_content)};
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, state,
      +[](gpointer owned) { delete static_cast<SchemeState *>(owned); });
  // Local: remote pages can neither load, frame nor navigate to it.
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
}

} // namespace murk::shell
