// The descriptor as the page reads it.
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "room/room_json.h"

namespace murk::room {
namespace {

struct JsonCase {
  const char *name;
  EncryptedRoom room;
  std::string json;
};

void PrintTo(const JsonCase &c, std::ostream *os) { *os << c.name; }

class RoomJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(RoomJson, CompactMembersInOrder) {
  EXPECT_EQ(room_to_json(GetParam().room), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, RoomJson,
    ::testing::Values(
        JsonCase{"Plain",
                 {"velvet-den", "ABCDEFGHJKLMNPQRSTUVWXYZ", "60-F0-BD-6B-D6-6C",
                  "https://r.example/murkhalls/velvet-den?tier=basic#key=ABCDEFGHJKLMNPQRSTUVWXYZ"},
                 R"({"slug":"velvet-den","passphrase":"ABCDEFGHJKLMNPQRSTUVWXYZ",)"
                 R"("fingerprint":"60-F0-BD-6B-D6-6C","url":"https://r.example/murkhalls/)"
                 R"(velvet-den?tier=basic#key=ABCDEFGHJKLMNPQRSTUVWXYZ"})"},
        // A base address passes quotes, backslashes, controls and any UTF-8 through.
        JsonCase{"EscapedUrl",
                 {"a_b", "p", "f", "https://a\"b\\c\td\u00E9/murkhalls/a_b"},
                 R"({"slug":"a_b","passphrase":"p","fingerprint":"f",)"
                 "\"url\":\"https://a\\\"b\\\\c\\td\u00E9/murkhalls/a_b\"}"},
        JsonCase{"IllFormedUtf8Replaced",
                 {"a_b", "p", "f", "https://a\xFF"},
                 R"({"slug":"a_b","passphrase":"p","fingerprint":"f","url":"https://a)"
                 "\xEF\xBF\xBD\"}"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RoomJson, ParsesBackToTheSameMembers) {
  const EncryptedRoom room{"noir-den-9998", "999999999999999999999999", "11-7D-04-31-87-E1",
                           "http://127.0.0.1:8443/murkhalls/noir-den-9998?tier=reserved#key=9"};
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(room_to_json(room));
  std::vector<std::string> keys;
  for (const auto &item : parsed.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"slug", "passphrase", "fingerprint", "url"}));
  EXPECT_EQ(parsed["url"], room.url);
  EXPECT_EQ(parsed["fingerprint"], room.fingerprint);
}

} // namespace
} // namespace murk::room
