#include "link_corpus.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

namespace cn::test {

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<std::string> seed_corpus() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(CN_FUZZ_SEEDS)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> links;
    for (const auto& file : files) links.push_back(read_file(file));
    return links;
}

std::vector<std::string> url_test_data_links() {
    std::vector<std::string> links;
    auto cases = nlohmann::json::parse(read_file(std::filesystem::path(CN_URL_TEST_DATA) / "urltestdata.json"));
    for (const auto& test : cases) {
        if (!test.is_object()) continue;
        std::string input = test.at("input").get<std::string>();
        links.push_back(input);
        if (auto colon = input.find(':'); colon != std::string::npos) links.push_back("vless" + input.substr(colon));
        links.push_back("vless://" + input);
    }
    return links;
}

std::vector<std::string> generated_links(std::size_t count) {
    const std::string bases[] = {
        "vless://3f1e2d4c-5b6a-4789-9abc-def012345678@nl1.example.net:443?encryption=none&flow=xtls-rprx-vision"
        "&security=reality&sni=www.microsoft.com&fp=chrome&pbk=Zp9vYtQ3r2XkLmN8sJd7uH6gF5eD4cB3aA2zY1xW0vU"
        "&sid=6ba85179e30d4fc2&type=tcp&headerType=none#Netherlands%201",
        "vless://u:p@h:1/p?sni=a+b&sni=%2B%zz&spx=%2F&fp=&flow#f",
    };
    // Delimiters, characters the parser encodes or rejects, escapes, bytes
    // outside ASCII and the whole C0 range all come up.
    std::vector<std::string> pieces = {"@", ":", "/", "?", "#", "&", "=", "+", "%", "%2", "%41", "%FF", "%C3%A4",
                                       "[", "]", "[::1]", "\\", "^", "|", "<", ">", "\"", "`", "{", "}", ";",
                                       " ", "\t", "\n", "\x7F", "\xC3\xA4", "\xFF", "\xE2\x80", "xn--", "A", "0",
                                       "99999", "sni=", "fp=", "vless:", "VLESS://"};
    for (int c = 0; c < 0x20; ++c) pieces.push_back(std::string(1, static_cast<char>(c)));

    std::mt19937 random(20261217);
    std::vector<std::string> links;
    links.reserve(count);
    for (std::size_t n = 0; n < count; ++n) {
        std::string link = bases[n % std::size(bases)];
        int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            std::size_t at = random() % (link.size() + 1);
            const std::string& piece = pieces[random() % pieces.size()];
            switch (random() % 3) {
                case 0: link.insert(at, piece); break;
                case 1: link.replace(at, std::min<std::size_t>(piece.size(), link.size() - at), piece); break;
                default: link.erase(at, std::min<std::size_t>(1 + random() % 4, link.size() - at)); break;
            }
        }
        links.push_back(std::move(link));
    }
    return links;
}

}  // namespace cn::test
