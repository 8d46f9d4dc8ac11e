#include "page_store.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "url/url.h"

namespace murk::shell {
namespace {

std::string with_leading_slash(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  if (path.empty() || path.front() != '/') {
    key.push_back('/');
  }
  key.append(path);
  return key;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string mime_type_for(std::string_view key) {
  return ends_with(key, ".html") ? "text/html" : "application/octet-stream";
}

} // namespace

void PageStore::add(std::string_view key, Bytes compressed) {
  pages_.insert_or_assign(with_leading_slash(key), std::move(compressed));
}

bool PageStore::has(std::string_view path) const {
  return pages_.find(with_leading_slash(path)) != pages_.end();
}

std::string PageStore::resolve(std::string_view request_path) const {
  std::string_view path = request_path;
  if (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  std::string decoded = url::percent_decode(path);
  std::string_view name = decoded;
  if (!name.empty() && name.front() == '/') {
    name.remove_prefix(1);
  }
  std::string wanted = name.empty() ? std::string("index.html") : std::string(name);
  for (const std::string &candidate :
       {wanted, wanted + ".html", wanted + "/index.html", std::string("index.html")}) {
    if (has(candidate)) {
      return with_leading_slash(candidate);
    }
  }
  return {};
}

Result<ServedPage> PageStore::serve(std::string_view request_path) const {
  std::string key = resolve(request_path);
  auto found = pages_.find(key);
  if (found == pages_.end()) {
    return Failure{"no page in the store for " + std::string(request_path)};
  }
  Result<Bytes> body = brotli_decompress(found->second);
  if (!body) {
    return Failure{body.error()};
  }
  return ServedPage{std::move(body).value(), mime_type_for(key)};
}

Result<Bytes> brotli_decompress(const Bytes &compressed) {
  BrotliDecoderState *state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) {
    return Failure{"out of memory decompressing a page"};
  }
  Bytes out;
  std::size_t available_in = compressed.size();
  const std::uint8_t *next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t chunk[16384];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t *next_out = chunk;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.insert(out.end(), chunk, next_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return Failure{"a stored page is not a valid Brotli stream"};
  }
  return out;
}

Bytes brotli_compress(std::string_view text) {
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                             text.size(), reinterpret_cast<const std::uint8_t *>(text.data()),
                             &size, out.data())) {
    return {};
  }
  out.resize(size);
  return out;
}

} // namespace murk::shell
