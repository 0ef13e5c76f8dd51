#pragma once
// Where the database comes from: --db, --db-file, CN_DATABASE_URL, or the
// default SQLite file, in that order. A URL with a password never comes from
// the command line (see service_options).
#include <optional>
#include <string>

#include "common/result.h"
#include "service_options.h"

namespace cn::service {

// `environment_url` is CN_DATABASE_URL's value, if set. Errors never hold
// the URL.
Result<std::string> database_from(const ServiceOptions& options, const std::optional<std::string>& environment_url);

}  // namespace cn::service
