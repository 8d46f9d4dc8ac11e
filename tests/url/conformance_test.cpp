// Runs every case of the web-platform-tests URL data (tests/data/url) through the parser.
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.h"

namespace {

using murk::url::Url;
using nlohmann::json;

// Inputs whose expectation needs newer IDNA mapping data than ICU 72 carries (Unicode 15.0).
// Each was checked against ICU 72, which reports the code point disallowed (or maps it to "ss"),
// and against the Unicode 17.0 IdnaMappingTable, whose status gives the expected output.
const std::set<std::string> icu_version_exclusions = {
    // U+180E MONGOLIAN VOWEL SEPARATOR and U+206B ACTIVATE ARABIC FORM SHAPING: disallowed in
    // 15.0, ignored now.
    "look\u180Eout.net",
    "look\u206Bout.net",
    // U+04C0 CYRILLIC LETTER PALOCHKA, U+2F868 CJK COMPATIBILITY IDEOGRAPH-2F868 and U+2183
    // ROMAN NUMERAL REVERSED ONE HUNDRED: disallowed in 15.0, mapped (to U+04CF, U+36FC and
    // U+2184) now.
    "\u04C0.com",
    "\U0002F868.com",
    "\u2183.com",
    // U+1E9E LATIN CAPITAL LETTER SHARP S: mapped to "ss" in 15.0, to U+00DF now.
    "\u1E9E.com",
    "\u1E9E.foo.com",
};

json load(const std::string &name) {
  std::ifstream file(std::string(MURK_URL_TEST_DATA_DIR) + "/" + name);
  return json::parse(file);
}

std::string component(const Url &url, const std::string &name) {
  if (name == "href")
    return std::string(url.href());
  if (name == "protocol")
    return std::string(url.protocol());
  if (name == "username")
    return std::string(url.username());
  if (name == "password")
    return std::string(url.password());
  if (name == "host")
    return std::string(url.host());
  if (name == "hostname")
    return std::string(url.hostname());
  if (name == "port")
    return std::string(url.port());
  if (name == "pathname")
    return std::string(url.pathname());
  if (name == "search")
    return std::string(url.search());
  if (name == "hash")
    return std::string(url.hash());
  return url.origin();
}

const char *const component_names[] = {"href",   "protocol", "username", "password",
                                       "host",   "hostname", "port",     "pathname",
                                       "search", "hash",     "origin"};

std::string failure_name(murk::url::FailureKind kind) {
  return "failure kind " + std::to_string(static_cast<int>(kind));
}

// Empty when the case holds, otherwise what differed.
std::string check_url_case(const json &entry) {
  const std::string input = entry["input"];
  std::optional<murk::url::ParseResult> base;
  if (!entry["base"].is_null()) {
    base.emplace(murk::url::parse(entry["base"].get<std::string>()));
  }
  const bool expect_failure = entry.value("failure", false);
  if (base && !base->ok()) {
    return expect_failure ? "" : "base failed: " + failure_name(base->error());
  }
  const auto parsed = murk::url::parse(input, base ? &base->value() : nullptr);
  if (expect_failure) {
    return parsed.ok() ? "parsed as " + std::string(parsed->href()) : "";
  }
  if (!parsed.ok()) {
    return "failed: " + failure_name(parsed.error());
  }
  std::string mismatch;
  for (const char *name : component_names) {
    if (entry.contains(name) && component(*parsed, name) != entry[name].get<std::string>()) {
      mismatch += std::string(name) + " is \"" + component(*parsed, name) + "\", expected \"" +
                  entry[name].get<std::string>() + "\"; ";
    }
  }
  return mismatch;
}

// The data's note: run each input as the host of a special URL.
std::string check_toascii_case(const json &entry) {
  const std::string input = entry["input"];
  const auto parsed = murk::url::parse("https://" + input + "/");
  if (entry["output"].is_null()) {
    return parsed.ok() ? "parsed as " + std::string(parsed->href()) : "";
  }
  if (!parsed.ok()) {
    return "failed: " + failure_name(parsed.error());
  }
  const std::string expected = entry["output"];
  if (parsed->hostname() != expected || parsed->host() != expected) {
    return "host is \"" + std::string(parsed->host()) + "\", expected \"" + expected + "\"";
  }
  return "";
}

template <typename Check> void run_cases(const std::string &file, Check check) {
  int run = 0;
  int passed = 0;
  int excluded = 0;
  for (const json &entry : load(file)) {
    if (!entry.is_object()) {
      continue; // comment lines
    }
    const std::string input = entry["input"];
    if (icu_version_exclusions.count(input) != 0) {
      ++excluded;
      continue;
    }
    ++run;
    const std::string mismatch = check(entry);
    if (mismatch.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input \"" << input << "\": " << mismatch;
    }
  }
  std::cout << file << ": " << passed << " of " << run << " cases passed, " << excluded
            << " excluded\n";
  EXPECT_GT(run, 0);
  EXPECT_EQ(passed, run);
}

TEST(UrlConformance, UrlTestData) { run_cases("urltestdata.json", check_url_case); }

TEST(UrlConformance, ToAscii) { run_cases("toascii.json", check_toascii_case); }

} // namespace
