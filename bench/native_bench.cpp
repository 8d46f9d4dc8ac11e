// Native costs behind one page call: the create handler, parsing an invite
// address, and the JSON answer.
#include <benchmark/benchmark.h>

#include "room/encrypted_room.h"
#include "room/room_json.h"
#include "url/url.h"

namespace {

void BM_CreateRoomTypedName(benchmark::State &state) {
  murk::SystemRandom random;
  for (auto _ : state) {
    auto room = murk::room::create_encrypted_room("Friday Planning Hall", "basic", std::nullopt,
                                                  random);
    benchmark::DoNotOptimize(room);
  }
}
BENCHMARK(BM_CreateRoomTypedName);

void BM_CreateRoomEmptyName(benchmark::State &state) {
  murk::SystemRandom random;
  for (auto _ : state) {
    auto room = murk::room::create_encrypted_room("", "basic", std::nullopt, random);
    benchmark::DoNotOptimize(room);
  }
}
BENCHMARK(BM_CreateRoomEmptyName);

void BM_ParseInviteUrl(benchmark::State &state) {
  const std::string invite = "https://rooms.quorvane.com/murkhalls/quiet-harbor-4821"
                             "?tier=basic#key=AbCdEfGhJkMnPqRsTuVwXyZ2";
  for (auto _ : state) {
    auto parsed = murk::url::parse(invite);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseInviteUrl);

void BM_RoomToJson(benchmark::State &state) {
  murk::SystemRandom random;
  auto room = murk::room::create_encrypted_room("", "basic", std::nullopt, random);
  for (auto _ : state) {
    std::string json = murk::room::room_to_json(*room);
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_RoomToJson);

} // namespace

BENCHMARK_MAIN();
