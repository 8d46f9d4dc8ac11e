#include "gate_context.h"

namespace murk::gate {

void close_connections(GateContext &context, Closing why, std::string_view bucket) {
  // A copy: each connection takes itself off the list as it closes.
  for (const auto &[connection, open] : std::map(context.connections)) {
    if (bucket.empty() || open.bucket == bucket) {
      open.close(why);
    }
  }
}

} // namespace murk::gate
