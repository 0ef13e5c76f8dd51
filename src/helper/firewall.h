#pragma once
// The kill switch's nftables table, through libnftables.
#include <string>

#include "common/result.h"

namespace cn::helper {

// Runs one nftables batch atomically; the error is nft's own text.
cn::Result<bool> run_nft(const std::string& batch);

}  // namespace cn::helper
