// Test main for the display tests: each run gets a fresh HOME, XDG
// directories and TMPDIR, and fails if any file was written there.
#include <gtest/gtest.h>

#include "private_home.h"
#include "sandbox_records.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  murk::testing::PrivateHome home; // before GTK starts, so it sees these
  int status = RUN_ALL_TESTS();
  murk::shell::stop_sandbox_bus_proxies(); // as the program does at its end
  return home.report_written_files() ? status : 1;
}
