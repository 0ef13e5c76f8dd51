// Cost of turning a typical REALITY share link into config.json text, and of
// the URL parse inside it.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_link.h"
#include "tunnel/config/core_config.h"
#include "url/url.h"

namespace {

const std::string kLink(cn::bench::kRealityLink);

void BM_BuildCoreConfig(benchmark::State& state) {
    for (auto _ : state) {
        auto result = cn::tunnel::build_core_config(kLink);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_BuildCoreConfig);

void BM_UrlParse(benchmark::State& state) {
    for (auto _ : state) {
        auto url = cn::url::parse(kLink);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(BM_UrlParse);

void BM_FormUrlencoded(benchmark::State& state) {
    const std::string query = *cn::url::parse(kLink)->query();
    for (auto _ : state) {
        auto pairs = cn::url::parse_form_urlencoded(query);
        benchmark::DoNotOptimize(pairs);
    }
}
BENCHMARK(BM_FormUrlencoded);

}  // namespace
