// The packer reads a folder into Brotli bodies that inflate to the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "emit.h"
#include "pack.h"

namespace fs = std::filesystem;

namespace {

class TempFolder {
public:
    TempFolder() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("cn-packer-test-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    void write(const std::string& rel, const std::string& bytes) const {
        fs::create_directories((path_ / rel).parent_path());
        std::ofstream(path_ / rel, std::ios::binary) << bytes;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

TEST(Packer, RoundTripSharesBodiesBetweenIdenticalFiles) {
    TempFolder dir;
    const std::map<std::string, std::string> files{
        {"/index.html", "<!doctype html><p>start</p>"},
        {"/200.html", "<!doctype html><p>start</p>"},
        {"/about/index.html", "<!doctype html><p>about</p>"},
        {"/assets/a.js", std::string(5000, 'x') + "\n"},
        {"/img/blob.bin", noise(70000, 7)},
        {"/img/copy.bin", noise(70000, 7)},
        {"/empty.txt", ""},
        {"/nul.bin", std::string("a\0b\0\0", 5)},
    };
    for (auto& [key, bytes] : files) dir.write(key.substr(1), bytes);

    auto packed = cn::packer::pack_folder(dir.path());
    ASSERT_TRUE(packed.ok()) << packed.error();
    const auto& bundle = packed.value();
    ASSERT_EQ(bundle.files.size(), files.size());
    EXPECT_EQ(bundle.bodies.size(), files.size() - 2);

    std::map<std::string, std::size_t> body_of;
    for (const auto& f : bundle.files) {
        ASSERT_TRUE(files.count(f.path)) << f.path;
        const auto& body = bundle.bodies.at(f.body);
        auto inflated = cn::packer::brotli_decompress(body.compressed, body.original_size);
        ASSERT_TRUE(inflated.ok()) << f.path;
        EXPECT_EQ(inflated.value(), files.at(f.path)) << f.path;
        body_of[f.path] = f.body;
    }
    EXPECT_EQ(body_of["/index.html"], body_of["/200.html"]);
    EXPECT_EQ(body_of["/img/blob.bin"], body_of["/img/copy.bin"]);
    EXPECT_NE(body_of["/index.html"], body_of["/about/index.html"]);
    EXPECT_TRUE(std::is_sorted(bundle.files.begin(), bundle.files.end(),
                               [](auto& a, auto& b) { return a.path < b.path; }));
    // Text compresses; the generated source carries each body once.
    EXPECT_LT(bundle.bodies.at(body_of["/assets/a.js"]).compressed.size(), 100u);
}

TEST(Packer, MissingFolderIsAnError) {
    auto packed = cn::packer::pack_folder("/nonexistent/cn-packer");
    ASSERT_FALSE(packed.ok());
    EXPECT_NE(packed.error().find("/nonexistent/cn-packer"), std::string::npos);
}

TEST(Packer, EmittedSourceEscapesBytesExactly) {
    cn::packer::PackedBundle bundle;
    bundle.bodies.push_back({std::string("\"\\?\0\x7f" "9a\n", 8), 3});
    bundle.files.push_back({"/q\"uote.txt", 0});
    auto src = cn::packer::emit_source(bundle, "cn::demo::table");
    EXPECT_NE(src.find("\"\\042\\134\\077\\000\\1779a\\012\""), std::string::npos) << src;
    EXPECT_NE(src.find("\"/q\\042uote.txt\""), std::string::npos);
    EXPECT_NE(src.find("namespace cn::demo {"), std::string::npos);
    EXPECT_NE(src.find("const cn::bundle::Table& table()"), std::string::npos);
}

}  // namespace
