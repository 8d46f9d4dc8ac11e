#pragma once
// libsodium is started once, before anything draws, hashes or compares with
// it: the program's start and every test's main call this first.
namespace murk {

// False when the operating system's random source cannot be opened; nothing
// that needs libsodium may run then.
[[nodiscard]] bool start_libsodium();

} // namespace murk
