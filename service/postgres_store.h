#pragma once
// The shared backend: PostgreSQL through libpq, so several service
// instances behind one balancer see the same users, codes and limits.
#include <memory>
#include <string>
#include <vector>

#include "account_store.h"
#include "common/result.h"

namespace cn::service {

Result<std::unique_ptr<AccountStore>> open_postgres_store(const std::string& url, const std::vector<Node>& first_nodes,
                                                          int pool);

}  // namespace cn::service
