// Entry point: builder, router, configuration on an 8 MiB helper thread, then
// the event loop until the last window closes.
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "commands/create_encrypted_room_command.h"
#include "commands/open_room_window_command.h"
#include "commands/router.h"
#include "room/room_json.h"
#include "room_window/open_room_window.h"
#include "shell.h"
#include "shell_config.h"

namespace {

constexpr int kFailedStart = 101;
constexpr std::size_t kConfigThreadStack = 8388608;

struct ConfigJob {
  std::optional<murk::Result<murk::shell::Config>> result;
};

void *build_config_on_thread(void *data) {
  static_cast<ConfigJob *>(data)->result.emplace(murk::config::build_shell_config());
  return nullptr;
}

// Builds the configuration on a thread of its own with an 8 MiB stack; the
// caller waits for it.
murk::Result<murk::shell::Config> build_config_on_helper_thread(bool &thread_failed) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int error = pthread_attr_setstacksize(&attributes, kConfigThreadStack);
  ConfigJob job;
  pthread_t thread;
  if (error == 0) {
    error = pthread_create(&thread, &attributes, build_config_on_thread, &job);
  }
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    thread_failed = true;
    return murk::Failure{std::string("unable to create thread with 8MiB stack: ") +
                         std::strerror(error)};
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

murk::commands::CommandTable program_commands(murk::RandomSource &random) {
  using namespace murk;
  return {
      {commands::kCreateEncryptedRoom,
       commands::create_encrypted_room_wrapper(
           [&random](const commands::CreateRoomRequest &request) -> Result<std::string> {
             auto base = request.base_url ? std::optional<std::string_view>(*request.base_url)
                                          : std::nullopt;
             auto room =
                 room::create_encrypted_room(request.custom_slug, request.tier, base, random);
             if (!room) {
               return Failure{room.error()};
             }
             return room::room_to_json(*room);
           })},
      {commands::kOpenRoomWindow,
       commands::open_room_window_wrapper([&random](shell::Application &app, std::string url,
                                                    std::string title, shell::Answer answer) {
         room_window::open_room_window(app, url, std::move(title), std::move(answer), random);
       })},
  };
}

int fail_start(const std::string &line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  return kFailedStart;
}

} // namespace

int main() {
  murk::SystemRandom random;
  murk::shell::Builder builder;
  builder.register_router(murk::commands::make_router(program_commands(random)));

  bool thread_failed = false;
  murk::Result<murk::shell::Config> config = build_config_on_helper_thread(thread_failed);
  if (!config) {
    return fail_start(thread_failed ? config.error()
                                    : "building the shell configuration failed: " + config.error());
  }
  murk::Status ran = std::move(builder).build_and_run(*config);
  if (!ran) {
    return fail_start("error running Murkhalls desktop client: " + ran.error());
  }
  return 0;
}
