// The Windows platform choices, measured where they run (under Wine in the test command):
//   random draws: libsodium's randombytes_uniform (RtlGenRandom inside) against BCryptGenRandom;
//   SHA-256: libsodium's crypto_hash_sha256 against BCrypt's SHA-256 provider;
//   lower-casing: ICU's u_strToLower (icu.dll) against LCMapStringEx(LCMAP_LOWERCASE);
//   UTS #46: ICU's uidna_nameToASCII_UTF8 (icu.dll) against IdnToAscii.
// and the Windows version the system reports.
// Prints the figures; fails when the chosen implementations (libsodium, icu.dll) give a wrong
// answer or BCrypt disagrees on SHA-256. The other calls' answers are printed, not judged: they
// are why they were not chosen.
#include <windows.h>

#include <bcrypt.h>
#include <sodium.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>
#include <winnls.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "wide_text.h"

namespace {

int failures = 0;

void expect(bool ok, const char *what) {
  if (!ok) {
    std::printf("FAIL %s\n", what);
    ++failures;
  }
}

template <class F> double ns_per_call(int calls, F &&f) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    f(i);
  }
  std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / calls;
}

std::string hex(const unsigned char *bytes, std::size_t size) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

std::string escaped(const std::wstring &text) { // non-ASCII as U+XXXX, so any console reads it
  std::string out;
  char code[16];
  for (wchar_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(c));
      out += code;
    }
  }
  return out;
}

void random_draws() {
  constexpr int calls = 200000;
  volatile std::uint32_t sink = 0;
  double sodium = ns_per_call(calls, [&](int) { sink = sink + randombytes_uniform(36); });
  double bcrypt = ns_per_call(calls, [&](int) {
    std::uint32_t value = 0;
    BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    sink = sink + value % 36; // modulo only to have work alike; biased, not for use
  });
  std::uint32_t probe = 0;
  NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&probe), sizeof probe,
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::printf("random draw: libsodium randombytes_uniform %.0f ns, BCryptGenRandom (4 bytes) %.0f "
              "ns (status 0x%08lx)\n",
              sodium, bcrypt, static_cast<unsigned long>(status));
  // A 24-character passphrase's worth of draws.
  double passphrase = ns_per_call(2000, [&](int) {
    for (int i = 0; i < 24; ++i) {
      sink = sink + randombytes_uniform(62);
    }
  });
  std::printf("random draw: 24 libsodium draws %.1f us\n", passphrase / 1000);
}

void sha256() {
  const unsigned char abc[] = {'a', 'b', 'c'};
  unsigned char ours[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(ours, abc, sizeof abc);
  expect(hex(ours, sizeof ours) ==
             "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "libsodium SHA-256 of \"abc\"");

  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS opened = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  auto bcrypt_hash = [&](const unsigned char *data, ULONG size, unsigned char *digest) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
    BCryptHashData(hash, const_cast<PUCHAR>(data), size, 0);
    BCryptFinishHash(hash, digest, 32, 0);
    BCryptDestroyHash(hash);
  };
  unsigned char theirs[32] = {};
  if (opened == 0) {
    bcrypt_hash(abc, sizeof abc, theirs);
  }
  expect(opened == 0 && std::memcmp(ours, theirs, 32) == 0, "BCrypt SHA-256 equals libsodium's");

  // The fingerprint input is a 32-byte label and a 24-character passphrase: 56 bytes.
  unsigned char input[56];
  randombytes_buf(input, sizeof input);
  constexpr int calls = 100000;
  double sodium = ns_per_call(calls, [&](int) { crypto_hash_sha256(ours, input, sizeof input); });
  double bcrypt =
      opened == 0 ? ns_per_call(calls, [&](int) { bcrypt_hash(input, sizeof input, theirs); }) : -1;
  std::printf("SHA-256 of 56 bytes: libsodium %.0f ns, BCrypt (open provider, create/hash/finish) "
              "%.0f ns\n",
              sodium, bcrypt);
  if (algorithm) {
    BCryptCloseAlgorithmProvider(algorithm, 0);
  }
}

void lower_casing() {
  // U+0130 (capital I with dot) lower-cases to two code points in full lower-casing; final
  // sigma and the rest map one to one.
  const std::wstring text = L"\u0130STANBUL \u00C0\u03A3\u039F\u03A3";
  std::u16string in(text.begin(), text.end());
  UChar out[64];
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToLower(out, 64, in.data(), static_cast<int32_t>(in.size()), "", &status);
  std::wstring icu(out, out + (U_SUCCESS(status) ? length : 0));
  wchar_t mapped[64] = {};
  int mapped_length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(),
                                    static_cast<int>(text.size()), mapped, 64, nullptr, nullptr, 0);
  std::wstring windows(mapped, mapped + mapped_length);
  std::printf("lower-casing %s: icu.dll u_strToLower %s, LCMapStringEx %s\n", escaped(text).c_str(),
              escaped(icu).c_str(), escaped(windows).c_str());
  expect(icu == L"i\u0307stanbul \u00E0\u03C3\u03BF\u03C2", "u_strToLower full lower-casing");

  constexpr int calls = 100000;
  double icu_ns = ns_per_call(calls, [&](int) {
    UErrorCode s = U_ZERO_ERROR;
    u_strToLower(out, 64, in.data(), static_cast<int32_t>(in.size()), "", &s);
  });
  double windows_ns = ns_per_call(calls, [&](int) {
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.c_str(),
                  static_cast<int>(text.size()), mapped, 64, nullptr, nullptr, 0);
  });
  std::printf("lower-casing: icu.dll %.0f ns, LCMapStringEx %.0f ns\n", icu_ns, windows_ns);
}

void uts46() {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA *idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status);
  expect(U_SUCCESS(status), "uidna_openUTS46");
  auto icu = [&](const char *name) {
    char out[256];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode s = U_ZERO_ERROR;
    int32_t length = uidna_nameToASCII_UTF8(idna, name, -1, out, 256, &info, &s);
    if (U_FAILURE(s) || info.errors != 0) {
      return std::string("(error)");
    }
    return std::string(out, static_cast<std::size_t>(length));
  };
  auto windows = [](const std::wstring &name) {
    wchar_t out[256];
    int length = IdnToAscii(0, name.c_str(), static_cast<int>(name.size()), out, 256);
    return length > 0 ? utf8(std::wstring(out, static_cast<std::size_t>(length)))
                      : "(error " + std::to_string(GetLastError()) + ")";
  };
  const std::string fass = icu("fa\xC3\x9F.de");
  std::printf("UTS #46 fa<U+00DF>.de: icu.dll %s, IdnToAscii %s\n", fass.c_str(),
              windows(L"fa\u00DF.de").c_str());
  expect(fass == "xn--fa-hia.de", "UTS #46 nontransitional: fa\xC3\x9F.de");
  // A zero-width joiner after a virama is kept (CheckJoiners), and mapped to Punycode.
  const std::string joiner = icu("\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D.in");
  std::printf("UTS #46 <U+0915 U+094D U+200D>.in: icu.dll %s, IdnToAscii %s\n", joiner.c_str(),
              windows(L"\u0915\u094D\u200D.in").c_str());
  expect(joiner == "xn--11b6iy14e.in" && joiner != icu("\xE0\xA4\x95\xE0\xA5\x8D.in"),
         "UTS #46 keeps the joiner");
  constexpr int calls = 20000;
  double icu_ns = ns_per_call(calls, [&](int) {
    icu("b\xC3\xBC"
        "cher.example");
  });
  std::printf("UTS #46 b<U+00FC>cher.example: icu.dll %.0f ns a name\n", icu_ns);
  uidna_close(idna);
}

// The prefix reports Windows 10 (icu.dll and PerMonitorV2 are Windows 10 features), read the
// way that no compatibility shim changes: RtlGetVersion.
void windows_version() {
  using RtlGetVersion = LONG(WINAPI *)(OSVERSIONINFOW *);
  auto get = reinterpret_cast<RtlGetVersion>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  expect(get != nullptr && get(&version) == 0, "RtlGetVersion");
  std::printf("Windows version: %lu.%lu.%lu\n", version.dwMajorVersion, version.dwMinorVersion,
              version.dwBuildNumber);
  expect(version.dwMajorVersion == 10, "the system reports Windows 10");
}

} // namespace

int main() {
  if (sodium_init() < 0) {
    std::printf("FAIL sodium_init\n");
    return 1;
  }
  windows_version();
  random_draws();
  sha256();
  lower_casing();
  uts46();
  std::printf(failures ? "%d platform checks failed\n" : "platform checks passed\n", failures);
  return failures ? 1 : 0;
}
