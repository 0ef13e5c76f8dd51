// Cost of turning a typical REALITY share link into config.json text, and of
// the URL parse inside it.
#include <benchmark/benchmark.h>

#include <string>

#include "tunnel/config/core_config.h"
#include "url/url.h"

namespace {

const std::string kLink =
    "vless://3f1e2d4c-5b6a-4789-9abc-def012345678@nl1.example.net:443?encryption=none&flow=xtls-rprx-vision"
    "&security=reality&sni=www.microsoft.com&fp=chrome&pbk=Zp9vYtQ3r2XkLmN8sJd7uH6gF5eD4cB3aA2zY1xW0vU"
    "&sid=6ba85179e30d4fc2&type=tcp&headerType=none#Netherlands%201";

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
