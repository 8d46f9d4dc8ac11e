// A burst of 10,000 create calls fired from the launcher page without waiting:
// every one answered, in order, each with its own passphrase, and the
// process's memory back near where it started.
#include <gtest/gtest.h>

#include <fstream>
#include <malloc.h>

#include "app/program_commands.h"
#include "commands/router.h"
#include "config/shell_config.h"
#include "harness.h"

namespace murk::testing {
namespace {

// Proportional set size of this process, in KiB.
long own_pss_kib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) {
      return std::stol(line.substr(4));
    }
  }
  return -1;
}

constexpr int kCalls = 10000;

const char *kBurst = R"JS(
  const invoke = window.__MURKHALLS__.core.invoke;
  const order = [];
  const calls = [];
  for (let i = 0; i < 10000; i++) {
    calls.push(invoke('create_encrypted_room', {customSlug: '', tier: 'basic', baseUrl: ''})
      .then(room => { order.push(i); return room.passphrase; }));
  }
  const passphrases = await Promise.all(calls);
  const inOrder = order.every((value, index) => value === index);
  return {answered: passphrases.length, inOrder, distinct: new Set(passphrases).size};
)JS";

TEST(Load, TenThousandCreateCallsAnsweredInOrderWithDistinctKeys) {
  SystemRandom random;
  Result<shell::Config> config = config::build_shell_config();
  ASSERT_TRUE(config);
  shell::GtkShell shell(*config, "load-key",
                        commands::make_router(app::program_command_table(random)));
  ASSERT_TRUE(shell.start());
  ASSERT_TRUE(wait_for_load(shell.web_view("main")));
  pump_for(1.0);
  long before = own_pss_kib();

  std::string burst = *run_in_page(shell.web_view("main"), kBurst);
  EXPECT_EQ(burst, "{\"answered\":10000,\"inOrder\":true,\"distinct\":10000}");

  malloc_trim(0);
  pump_for(2.0);
  long after = own_pss_kib();
  std::printf("load: %d calls; UI process PSS %ld KiB before, %ld KiB after (%+ld KiB)\n", kCalls,
              before, after, after - before);
  // Replies are freed as they are sent; what remains is allocator and
  // WebKit cache slack, far below one reply kept per call.
  EXPECT_LT(after - before, 16 * 1024);
}

} // namespace
} // namespace murk::testing
