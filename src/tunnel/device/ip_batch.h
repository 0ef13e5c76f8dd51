#pragma once
// The plan's `ip` commands as `ip -batch` input: one batch for each address
// family (ip takes the family only on its own command line), so a phase of
// the plan is one or two runs of ip instead of one run a command. Pure.
#include <string>
#include <vector>

#include "tunnel/device/device_plan.h"

namespace cn::tunnel::device {

struct IpBatch {
    std::string family;          // "-4" or "-6"
    std::vector<Argv> commands;  // as the plan gave them
    std::string text() const;    // one line a command, without "ip" and the family
};

// Commands grouped by family, in the plan's order within each; a command
// that names no family (a link) goes with the first batch.
std::vector<IpBatch> ip_batches(const std::vector<Argv>& commands);

// ip's output of a failed batch as the failing command's text: "ip -4 rule
// add ...: RTNETLINK answers: File exists".
std::string ip_batch_error(const IpBatch& batch, const std::string& output);

}  // namespace cn::tunnel::device
