#include "url/idna.h"

#include <climits>
#include <cstdint>

#include <unicode/uidna.h>

namespace murk::url::detail {
namespace {

// CheckHyphens and VerifyDnsLength are false, so hyphen placement, empty labels and label or
// name lengths are not errors.
constexpr std::uint32_t ignored_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// CheckBidi, CheckJoiners and nontransitional processing; UseSTD3ASCIIRules off.
constexpr std::uint32_t uts46_options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                        UIDNA_NONTRANSITIONAL_TO_ASCII |
                                        UIDNA_NONTRANSITIONAL_TO_UNICODE;

// The converter is immutable once opened, so one instance serves every thread.
const UIDNA *converter() {
  static const UIDNA *const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA *opened = uidna_openUTS46(uts46_options, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return instance;
}

// One ICU call into out's current size; the returned length tells whether it was enough.
int32_t convert_into(const UIDNA *idna, std::string_view domain, std::string &out, UIDNAInfo &info,
                     UErrorCode &status) {
  return uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
}

} // namespace

bool unicode_to_ascii(std::string_view domain, std::string &out) {
  const UIDNA *idna = converter();
  if (idna == nullptr || domain.size() > INT32_MAX / 4) {
    return false;
  }
  // Mapping and Punycode seldom grow a name much; a second call covers the rest.
  out.resize(domain.size() * 2 + 16);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = convert_into(idna, domain, out, info, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(length));
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = convert_into(idna, domain, out, info, status);
  }
  if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0) {
    return false;
  }
  out.resize(static_cast<std::size_t>(length));
  return true;
}

} // namespace murk::url::detail
