#pragma once
// Random secrets and their digests. Everything random comes from OpenSSL's
// CSPRNG; a failing generator is a fatal error, never a weaker fallback.
#include <cstddef>
#include <string>
#include <string_view>

namespace cn::service {

std::string random_bytes(std::size_t count);
// Six decimal digits, uniform over 000000..999999.
std::string new_login_code();
// 256 random bits, base64url without padding (43 characters).
std::string new_access_token();
// RFC 4122 version 4, lower-case hex with hyphens.
std::string new_uuid();
// Upper-case letters and digits without the look-alikes 0/O and 1/I.
std::string new_referral_code(std::size_t length = 8);
// Lower-case hex.
std::string random_hex(std::size_t bytes);
std::string base64url(std::string_view bytes);

std::string sha256_hex(std::string_view data);
// HMAC-SHA256 in lower-case hex.
std::string hmac_sha256_hex(std::string_view key, std::string_view data);
// Compares in time that does not depend on where the texts differ.
bool equal_secrets(std::string_view a, std::string_view b);

}  // namespace cn::service
