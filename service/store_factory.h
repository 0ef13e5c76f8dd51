#pragma once
// Opens the backend a --db value names.
#include <memory>
#include <string>
#include <vector>

#include "account_store.h"
#include "common/result.h"
#include "postgres_url.h"

namespace cn::service {

// A postgresql:// or postgres:// URL opens PostgreSQL, anything else is a
// SQLite file path. `pool` is how many connections PostgreSQL may use.
Result<std::unique_ptr<AccountStore>> open_account_store(const std::string& db, const std::vector<Node>& first_nodes,
                                                         int pool = 8);

}  // namespace cn::service
