#pragma once
// Links to hold the two share-link paths and the two writers against each
// other: the fuzzer's seed corpus, every input of the URL test data (as
// written and with its scheme turned into "vless"), and variants of a
// typical link with characters inserted, replaced or removed at random
// (fixed seed, so every run sees the same links).
#include <string>
#include <vector>

namespace cn::test {

std::vector<std::string> seed_corpus();
std::vector<std::string> url_test_data_links();
std::vector<std::string> generated_links(std::size_t count);

}  // namespace cn::test
