#pragma once
// The key of the sign-in code digests. Made on first start and kept in a
// file of its own (mode 0600) beside the database, so a copy of the
// database alone cannot be searched for codes.
#include <string>

#include "common/result.h"

namespace cn::service {

// `<db>.code-key` for a SQLite file; for PostgreSQL a file in the working
// folder, which every instance on one database must share.
std::string default_code_key_path(const std::string& db);

// Reads the key, or makes it when the file does not exist yet. Two
// processes starting at once end up with the same key.
Result<std::string> load_or_create_code_key(const std::string& path);

}  // namespace cn::service
