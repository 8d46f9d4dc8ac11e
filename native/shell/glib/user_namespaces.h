#pragma once
// Both engines' sandboxes are built from namespaces: WebKit's bubblewrap makes
// a user namespace (as root, none) and mount and pid namespaces in it, and
// Chromium's sandbox does the same. Some hardened systems let no ordinary user
// make a user namespace; there the sandboxes cannot start, and they are never
// turned off, so the program asks first and says why.
#include "support/result.h"

namespace murk::shell {

// Tries the namespaces in a short-lived child, as a sandbox would make them:
// a user namespace with a mount and a pid namespace inside it, or for root
// (whom bubblewrap gives no user namespace) the mount and pid namespaces
// alone. Fails with the cause as one clause.
Status sandbox_namespaces_available();

// WebKit's bubblewrap also reads the kernel's overflow user and group ids to
// map an ordinary user into its namespace; some containers hide them. The
// namespaces above, and for an ordinary user those two files readable.
Status bubblewrap_can_start();

} // namespace murk::shell
