#pragma once
// The embedded pages of the local origin: stored Brotli-compressed, looked up
// with forgiving fall-backs so every path ends at a page.
#include <map>
#include <string>
#include <string_view>

#include "call.h"
#include "result.h"

namespace murk::shell {

struct ServedPage {
  Bytes body;
  std::string mime_type;
};

class PageStore {
public:
  // `key` is compared with a leading "/"; `compressed` is a Brotli stream.
  void add(std::string_view key, Bytes compressed);

  // The key a requested path resolves to, or empty when nothing matches.
  std::string resolve(std::string_view request_path) const;

  // The decompressed page for a requested path.
  Result<ServedPage> serve(std::string_view request_path) const;

  std::size_t size() const { return pages_.size(); }

private:
  bool has(std::string_view path) const;
  std::map<std::string, Bytes, std::less<>> pages_;
};

Result<Bytes> brotli_decompress(const Bytes &compressed);
Bytes brotli_compress(std::string_view text); // for tests and the build tool

} // namespace murk::shell
