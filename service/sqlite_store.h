#pragma once
// The embedded backend: one SQLite file, one connection, one caller at a time.
#include <memory>
#include <string>
#include <vector>

#include "account_store.h"
#include "common/result.h"

namespace cn::service {

Result<std::unique_ptr<AccountStore>> open_sqlite_store(const std::string& path, const std::vector<Node>& first_nodes);

}  // namespace cn::service
