// Calls build_core_config on the benchmark's link N times (argv[1], default
// 1000) and nothing else, so an instruction counter such as callgrind can
// take the cost per call as (count(N) - count(0)) / N.
#include <cstdlib>
#include <string>

#include "bench_link.h"
#include "tunnel/config/core_config.h"

int main(int argc, char** argv) {
    long calls = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    std::size_t total = 0;
    for (long i = 0; i < calls; ++i) {
        auto result = cn::tunnel::build_core_config(cn::bench::kRealityLink);
        if (!result.ok()) return 1;
        total += result.value().size();
    }
    return total == 0 && calls > 0 ? 1 : 0;
}
