#pragma once
// Runs `ip -batch` for each family's batch of a plan phase, all at once.
#include <vector>

#include "common/result.h"
#include "tunnel/device/ip_batch.h"

namespace cn::helper {

// Starts one ip for each batch, then waits for all of them. With `force`
// ip goes on past a failing line (taking down what may not be there) and
// nothing is reported; otherwise the first failure is, as ip_batch_error.
cn::Result<bool> run_ip_batches(const std::vector<cn::tunnel::device::IpBatch>& batches, bool force);

}  // namespace cn::helper
