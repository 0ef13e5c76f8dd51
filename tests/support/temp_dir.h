#pragma once
// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes. Portable: the Linux, Windows and service tests
// share it.
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace cn::test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "cn-test-") {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = std::filesystem::temp_directory_path() / (prefix + std::to_string(random()));
            // create_directory says false for a name someone already has.
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
                return;
            }
        }
        throw std::runtime_error("no free temporary folder name");
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace cn::test
