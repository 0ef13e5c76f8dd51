#pragma once
// PostgreSQL URLs: which --db values are one, and the passwords inside one,
// found the way libpq reads the URL, so that no message built from libpq's
// text or the URL repeats one (libpq quotes malformed parts of a URL back,
// password included).
#include <string>
#include <string_view>
#include <vector>

namespace cn::service {

// postgresql:// or postgres://
bool is_postgres_url(std::string_view db);

// The password of "postgresql://user:PASSWORD@host/db" and every
// "password=" parameter, each as written and percent-decoded.
std::vector<std::string> postgres_url_secrets(std::string_view url);

bool postgres_url_has_password(std::string_view url);

// `text` with each secret replaced by "***".
std::string without_secrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace cn::service
