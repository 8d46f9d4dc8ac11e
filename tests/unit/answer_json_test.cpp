#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "answer_json.h"
#include "call.h"
#include "case_label.h"

namespace murk::commands {
namespace {

using nlohmann::json;

struct EscapeCase {
  std::string text;
  std::string expected_json;
};

void PrintTo(const EscapeCase &c, std::ostream *os) { *os << testing::case_label(c.expected_json); }

class StringEscapingTest : public ::testing::TestWithParam<EscapeCase> {};

// Success answers and failure answers must escape strings the same way.
TEST_P(StringEscapingTest, Success) {
  EXPECT_EQ(answer_json(json(GetParam().text)), GetParam().expected_json);
}

TEST_P(StringEscapingTest, Failure) {
  std::vector<shell::Reply> replies;
  shell::Answer answer([&](shell::Reply reply) { replies.push_back(std::move(reply)); }, nullptr);
  answer.fail(GetParam().text);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].success);
  EXPECT_EQ(replies[0].json, GetParam().expected_json);
}

std::string all_controls() {
  std::string text;
  for (char c = 0x00; c < 0x20; ++c) {
    text.push_back(c);
  }
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Chars, StringEscapingTest,
    ::testing::Values(
        EscapeCase{"plain text", R"("plain text")"}, EscapeCase{"", R"("")"},
        EscapeCase{"say \"hi\"", R"("say \"hi\"")"}, EscapeCase{"a\\b", R"("a\\b")"},
        EscapeCase{"https://rooms.example/murkhalls/x", R"("https://rooms.example/murkhalls/x")"},
        EscapeCase{
            all_controls(),
            R"("\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)"
            R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c)"
            R"(\u001d\u001e\u001f")"},
        EscapeCase{"del\x7f", "\"del\x7f\""},
        EscapeCase{"Murkhalls — é 日本 😀", "\"Murkhalls — é 日本 😀\""},
        EscapeCase{"\xc2\x80\xe2\x80\xa8", "\"\xc2\x80\xe2\x80\xa8\""},
        EscapeCase{"a\xff", "\"a\xef\xbf\xbd\""}),
    [](const auto &info) { return testing::indexed_label(info.index, info.param.expected_json); });

TEST(AnswerJson, IsCompactAndKeepsMemberOrderOfOrderedObjects) {
  const nlohmann::ordered_json room = {
      {"slug", "a b"}, {"passphrase", "p"}, {"fingerprint", "F"}, {"url", "u"}};
  EXPECT_EQ(answer_json(room), R"({"slug":"a b","passphrase":"p","fingerprint":"F","url":"u"})");
  EXPECT_EQ(answer_json(json::parse(R"( [ 1 , { "k" : [ null , true ] } , 2.5 ] )")),
            R"([1,{"k":[null,true]},2.5])");
  EXPECT_EQ(answer_json(json(nullptr)), "null");
}

} // namespace
} // namespace murk::commands
