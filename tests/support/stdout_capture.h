#pragma once
// Everything written to standard output (descriptor 1) while it lives, in a
// file of a temporary folder of its own. Portable.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "temp_dir.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace cn::test {

class StdoutCapture {
public:
    StdoutCapture() : file_(dir_.path() / "stdout"), parts_before_(test_parts()) {
        std::fflush(stdout);
#ifdef _WIN32
        saved_ = _dup(1);
        int fd = _wopen(file_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0666);
        _dup2(fd, 1);
        _close(fd);
#else
        saved_ = ::dup(1);
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
#endif
    }
    ~StdoutCapture() { restore(); }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    std::string text() {
        restore();
        return held();
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
#ifdef _WIN32
        _dup2(saved_, 1);
        _close(saved_);
#else
        ::dup2(saved_, 1);
        ::close(saved_);
#endif
        saved_ = -1;
        // GoogleTest writes a failure's message on standard output, so one
        // that failed while the output was held here went into the file:
        // pass it on, or the failure is reported without its reason.
        if (test_parts() > parts_before_) {
            std::printf("-- standard output held by the test when it failed:\n%s-- end of held output\n",
                        held().c_str());
            std::fflush(stdout);
        }
    }
    // Failures (and skips) the running test has had so far.
    static int test_parts() {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return test ? test->result()->total_part_count() : 0;
    }
    std::string held() const {
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }
    TempDir dir_;
    std::filesystem::path file_;
    int parts_before_;
    int saved_ = -1;
};

// What `step` writes to standard output.
inline std::string output_of(const std::function<void()>& step) {
    StdoutCapture out;
    step();
    return out.text();
}

}  // namespace cn::test
