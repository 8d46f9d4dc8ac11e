// For the fuzz targets that reach libsodium: started once, as in the program,
// before the first input.
#include <cstdlib>

#include "support/libsodium.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!murk::start_libsodium()) {
    std::abort();
  }
  return 0;
}
