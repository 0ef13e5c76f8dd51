#pragma once
#include <stdexcept>

namespace cn::service {

// Failures inside a request are exceptional (disk full, corrupt file, a lost
// database server); the HTTP layer turns them into a plain 500.
struct DbError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace cn::service
