#include "base64.h"

#include <sodium.h>

namespace murk::shell {

Result<Bytes> base64_decode(std::string_view text) {
  Bytes out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return Failure{"the bridge sent a malformed byte payload"};
  }
  out.resize(length);
  return out;
}

} // namespace murk::shell
