#pragma once
// Collects the exit status of side processes nobody waits for any more, so
// that none is left a zombie.
#include <sys/types.h>

namespace cn::platform {

// Takes `pidfd` (a pidfd of `pid`, a child of this process) and, once the
// process has ended, reaps it and closes the pidfd. Returns at once.
void reap_when_ended(pid_t pid, int pidfd);

}  // namespace cn::platform
