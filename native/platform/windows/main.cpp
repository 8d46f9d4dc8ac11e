// The Windows entry point: a GUI-subsystem program without a console
// (-mwindows, -municode). Same order as native/src/main.cpp: builder, router, the shell
// configuration on a helper thread with an 8 MiB stack, then build and run on this thread.
// Exit status 0 after a normal end, 101 after a failed start, with one line on standard error.
#include <windows.h>

#include <process.h>

#include <cstdio>
#include <optional>
#include <string>

#include "app/program_commands.h"
#include "commands/router.h"
#include "config/shell_config.h"
#include "shell/shell.h"
#include "support/libsodium.h"

namespace {

constexpr int kFailedStart = 101;
constexpr unsigned kConfigThreadStack = 8388608;

struct ConfigJob {
  std::optional<murk::Result<murk::shell::Config>> result;
};

unsigned __stdcall build_config_on_thread(void *data) {
  static_cast<ConfigJob *>(data)->result.emplace(murk::config::build_shell_config());
  return 0;
}

std::string system_error_text(DWORD error) {
  char *text = nullptr;
  DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string line = length ? std::string(text, length) : "error " + std::to_string(error);
  LocalFree(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
    line.pop_back();
  }
  return line;
}

// The stack is reserved, not committed, as with the default thread stack.
murk::Result<murk::shell::Config> build_config_on_helper_thread(bool &thread_failed) {
  ConfigJob job;
  unsigned id = 0;
  auto thread =
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, kConfigThreadStack, build_config_on_thread,
                                              &job, STACK_SIZE_PARAM_IS_A_RESERVATION, &id));
  if (thread == nullptr) {
    thread_failed = true;
    return murk::Failure{"unable to create thread with 8MiB stack: " +
                         system_error_text(GetLastError())};
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return std::move(*job.result);
}

int fail_start(const std::string &line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return kFailedStart;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Before anything draws: the call key, room names and passphrases.
  if (!murk::start_libsodium()) {
    return fail_start("error running Murkhalls desktop client: could not make a call key: the "
                      "operating system's random source is unavailable");
  }
  murk::SystemRandom random;
  murk::shell::Builder builder;
  builder.register_router(murk::commands::make_router(murk::app::program_command_table(random)));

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
