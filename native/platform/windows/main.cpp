// The Windows entry point: a GUI-subsystem program without a console
// (-mwindows, -municode). The start-up order and exit statuses are the program's own
// (app/start_up.h); what is Windows' is the helper thread with an 8 MiB stack.
#include <windows.h>

#include <process.h>

#include <optional>
#include <string>

#include "app/start_up.h"
#include "config/shell_config.h"

namespace {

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
murk::app::ConfiguredOnThread build_config_on_helper_thread() {
  ConfigJob job;
  unsigned id = 0;
  auto thread = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, static_cast<unsigned>(murk::app::kConfigThreadStack),
                     build_config_on_thread, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, &id));
  if (thread == nullptr) {
    return {murk::Failure{"unable to create thread with 8MiB stack: " +
                          system_error_text(GetLastError())},
            true};
  }
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return {std::move(*job.result), false};
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return murk::app::run_program(build_config_on_helper_thread);
}
