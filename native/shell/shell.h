#pragma once
// The program's view of the window shell: make a builder, register the router,
// build and run. Nothing here names GTK, so another backend can sit behind it.
#include <string>

#include "core/call.h"
#include "core/config.h"

namespace murk::shell {

class Builder {
public:
  Builder(); // makes this process's random call key; libsodium must have started
  Builder &register_router(Router router);

  // Creates the configured windows, then runs the event loop on the calling
  // thread until the last window has closed. Fails without running the loop
  // when the windows cannot be built (no display, not the main thread).
  Status build_and_run(const Config &config) &&;

private:
  std::string call_key_;
  Router router_;
};

} // namespace murk::shell
