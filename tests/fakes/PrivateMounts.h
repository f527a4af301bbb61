// Mounts of a process's own, for tests that put a small file system in some place (a full disk, a
// stand-in for a system socket) without touching the machine's.
#pragma once

#include <string>

namespace qab {

// Gives the calling process a mount namespace of its own whose mounts no other process sees, and
// the right to mount there: the superuser directly, anyone else inside a new user namespace in
// which the process is root (mapped to its own user and group). Call it only in a child process
// with a single thread, made for the test. False, with the reason, where the system allows
// neither; the test should then be skipped.
bool EnterPrivateMounts(std::string& error);

}  // namespace qab
