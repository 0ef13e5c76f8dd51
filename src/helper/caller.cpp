#include "helper/caller.h"

#include <charconv>
#include <fstream>
#include <string>

namespace cn::helper {

cn::Result<uid_t> authorised_user(const char* pkexec_uid) {
    if (!pkexec_uid) return cn::Error{"refused: not started through pkexec (no PKEXEC_UID)"};
    const std::string_view text(pkexec_uid);
    uid_t uid = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return cn::Error{"refused: PKEXEC_UID is not a uid"};
    if (uid == 0) return cn::Error{"refused: the core never runs as root"};
    return uid;
}

std::optional<uid_t> process_uid(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        unsigned long real = 0;
        try {
            real = std::stoul(line.substr(4));
        } catch (...) {
            return std::nullopt;
        }
        return static_cast<uid_t>(real);
    }
    return std::nullopt;
}

cn::Result<bool> check_caller(uid_t authorised, uid_t requested, std::optional<uid_t> parent_uid) {
    if (requested != authorised)
        return cn::Error{"refused: the request is for user " + std::to_string(requested) + ", authorised was user " +
                         std::to_string(authorised)};
    if (!parent_uid) return cn::Error{"refused: the requesting process is gone"};
    if (*parent_uid != authorised && *parent_uid != 0)
        return cn::Error{"refused: the request comes from user " + std::to_string(*parent_uid)};
    return true;
}

}  // namespace cn::helper
