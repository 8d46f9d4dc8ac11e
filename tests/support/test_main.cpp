// Test main for the tests that reach libsodium: started once, as the program
// starts it, before any case runs.
#include <cstdio>

#include <gtest/gtest.h>

#include "support/libsodium.h"

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!murk::start_libsodium()) {
    std::fprintf(stderr, "libsodium could not start: the operating system's random source is "
                         "unavailable\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
