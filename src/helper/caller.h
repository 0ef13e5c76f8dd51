#pragma once
// Who the helper works for: the user pkexec authorised (PKEXEC_UID), asked
// by a process of that user (or of root, which may act for anyone).
#include <sys/types.h>

#include <optional>
#include <string_view>

#include "common/result.h"

namespace cn::helper {

// PKEXEC_UID as pkexec sets it; an error when absent or not a uid.
cn::Result<uid_t> authorised_user(const char* pkexec_uid);
// The real uid of a running process, from /proc.
std::optional<uid_t> process_uid(pid_t pid);
// Refuses a request naming another user, or sent by another user's process.
cn::Result<bool> check_caller(uid_t authorised, uid_t requested, std::optional<uid_t> parent_uid);

}  // namespace cn::helper
