#include "store_factory.h"

#include "postgres_store.h"
#include "sqlite_store.h"

namespace cn::service {

Result<std::unique_ptr<AccountStore>> open_account_store(const std::string& db, const std::vector<Node>& first_nodes,
                                                         int pool) {
    if (is_postgres_url(db)) return open_postgres_store(db, first_nodes, pool);
    return open_sqlite_store(db, first_nodes);
}

}  // namespace cn::service
