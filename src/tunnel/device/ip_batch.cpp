#include "tunnel/device/ip_batch.h"

#include <cstdlib>
#include <sstream>

namespace cn::tunnel::device {

namespace {

bool is_family(const std::string& arg) { return arg == "-4" || arg == "-6"; }

std::string joined(const Argv& argv, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < argv.size(); ++i) out += (out.empty() ? "" : " ") + argv[i];
    return out;
}

}  // namespace

std::string IpBatch::text() const {
    std::string out;
    for (const auto& argv : commands) out += joined(argv, argv.size() > 1 && is_family(argv[1]) ? 2 : 1) + "\n";
    return out;
}

std::vector<IpBatch> ip_batches(const std::vector<Argv>& commands) {
    std::vector<IpBatch> out;
    std::vector<Argv> without_family;
    for (const auto& argv : commands) {
        if (argv.size() < 2 || !is_family(argv[1])) {
            without_family.push_back(argv);
            continue;
        }
        auto batch = out.begin();
        while (batch != out.end() && batch->family != argv[1]) ++batch;
        if (batch == out.end()) batch = out.insert(out.end(), IpBatch{argv[1], {}});
        batch->commands.push_back(argv);
    }
    if (!without_family.empty()) {
        if (out.empty()) out.push_back(IpBatch{"-4", {}});
        auto& first = out.front().commands;
        first.insert(first.end(), without_family.begin(), without_family.end());
    }
    return out;
}

std::string ip_batch_error(const IpBatch& batch, const std::string& output) {
    // ip names the failing line as "Command failed -:N" (from 1).
    std::string failed, message;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::string mark = "Command failed -:";
        if (line.rfind(mark, 0) == 0) {
            const auto n = std::strtoul(line.c_str() + mark.size(), nullptr, 10);
            if (n >= 1 && n <= batch.commands.size()) failed = joined(batch.commands[n - 1], 0);
            continue;
        }
        if (!line.empty()) message += (message.empty() ? "" : "; ") + line;
    }
    if (failed.empty()) failed = "ip " + batch.family + " -batch";
    return failed + ": " + (message.empty() ? "failed" : message);
}

}  // namespace cn::tunnel::device
