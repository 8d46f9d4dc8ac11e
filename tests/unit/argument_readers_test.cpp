#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "commands/argument_readers.h"
#include "fake_shell.h"

namespace murk::commands {
namespace {

using murk::testing::FakeShell;

constexpr const char *kMissing = "invalid args `someKey` for command `probe_cmd`: command "
                                 "probe_cmd missing required key someKey";
constexpr const char *kBytes = "invalid args `someKey` for command `probe_cmd`: command probe_cmd "
                               "expected a value for key someKey but the IPC call used a bytes "
                               "payload";

std::string wrong_type(const std::string &found) {
  return "invalid args `someKey` for command `probe_cmd`: invalid type: " + found +
         ", expected a string";
}

// What a reader gave, flattened for comparison: the value, "<not given>", or
// "<failure> " and the text.
std::string outcome(const Result<std::string> &result) {
  return result ? *result : "<failure> " + result.error();
}

std::string outcome(const Result<std::optional<std::string>> &result) {
  if (!result) {
    return "<failure> " + result.error();
  }
  return result->has_value() ? **result : "<not given>";
}

std::string failure(const std::string &text) { return "<failure> " + text; }

struct ReaderCase {
  const char *name;
  shell::Body body;
  std::string required;
  std::string optional;
};

void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.name; }

class ArgumentReadersTest : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ArgumentReadersTest, RequiredString) {
  FakeShell shell;
  const auto call = shell.call("probe_cmd", GetParam().body);
  EXPECT_EQ(outcome(read_required_string(call, "probe_cmd", "someKey")), GetParam().required);
}

TEST_P(ArgumentReadersTest, OptionalString) {
  FakeShell shell;
  const auto call = shell.call("probe_cmd", GetParam().body);
  EXPECT_EQ(outcome(read_optional_string(call, "probe_cmd", "someKey")), GetParam().optional);
}

shell::Body json(const char *text) { return shell::Json::parse(text); }

INSTANTIATE_TEST_SUITE_P(
    Bodies, ArgumentReadersTest,
    ::testing::Values(
        ReaderCase{"String", json(R"({"someKey":"v a/l"})"), "v a/l", "v a/l"},
        ReaderCase{"EmptyString", json(R"({"someKey":""})"), "", ""},
        ReaderCase{"ExtraKeysIgnored", json(R"({"other":1,"someKey":"v","zzz":null})"), "v", "v"},
        ReaderCase{"KeyAbsent", json(R"({})"), failure(kMissing), "<not given>"},
        ReaderCase{"KeyInOtherCase", json(R"({"somekey":"v","SOMEKEY":"v"})"), failure(kMissing),
                   "<not given>"},
        ReaderCase{"Null", json(R"({"someKey":null})"), failure(wrong_type("null")), "<not given>"},
        ReaderCase{"Integer", json(R"({"someKey":5})"), failure(wrong_type("integer `5`")),
                   failure(wrong_type("integer `5`"))},
        ReaderCase{"Boolean", json(R"({"someKey":false})"), failure(wrong_type("boolean `false`")),
                   failure(wrong_type("boolean `false`"))},
        ReaderCase{"Float", json(R"({"someKey":2.0})"), failure(wrong_type("floating point `2.0`")),
                   failure(wrong_type("floating point `2.0`"))},
        ReaderCase{"Array", json(R"({"someKey":["v"]})"), failure(wrong_type("sequence")),
                   failure(wrong_type("sequence"))},
        ReaderCase{"Object", json(R"({"someKey":{"someKey":"v"}})"), failure(wrong_type("map")),
                   failure(wrong_type("map"))},
        ReaderCase{"ArrayBody", json(R"(["someKey","v"])"), failure(kMissing), "<not given>"},
        ReaderCase{"StringBody", json(R"("someKey")"), failure(kMissing), "<not given>"},
        ReaderCase{"NumberBody", json("5"), failure(kMissing), "<not given>"},
        ReaderCase{"NullBody", json("null"), failure(kMissing), "<not given>"},
        ReaderCase{"BytesBody", shell::Bytes{'{', '}'}, failure(kBytes), failure(kBytes)},
        ReaderCase{"EmptyBytesBody", shell::Bytes{}, failure(kBytes), failure(kBytes)}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace murk::commands
