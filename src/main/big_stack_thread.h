#pragma once
// Runs one job on a fresh thread with an 8 MiB stack and waits for it.
#include <functional>

namespace cn::host {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// False when the thread cannot be created.
bool run_on_big_stack(const std::function<void()>& job, std::size_t stack_bytes = kContextStackBytes);

}  // namespace cn::host
