#include "support/libsodium.h"

#include <sodium.h>

namespace murk {

bool start_libsodium() { return sodium_init() >= 0; }

} // namespace murk
