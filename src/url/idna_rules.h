#pragma once
// UTS #46 rules from Unicode 15.1 on, which the platforms' IDNA tables
// (ICU 72 on Debian 12, the system's on Windows) predate. host.cpp applies
// them around domain_to_ascii on every platform.
#include <string>
#include <string_view>

namespace cn::url {

// The mapping table's newer entries, applied before the platform's mapping:
// code points that are now ignored are dropped, those with a new mapping
// are replaced by it. Input is UTF-8 of scalar values.
std::string apply_newer_idna_mapping(std::string_view domain);

// The newer checks on a ToASCII result: a label that starts with "xn--"
// must decode to text that is neither empty nor all ASCII and that does not
// itself start with "xn--".
bool ace_labels_valid(std::string_view ascii_domain);

// True when a label of the (ASCII) domain starts with "xn--" in any case:
// such a domain cannot take the lowercase-only shortcut.
bool has_ace_label(std::string_view domain);

}  // namespace cn::url
