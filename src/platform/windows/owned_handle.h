#pragma once
// A kernel handle closed when its owner goes.
#include <windows.h>

#include <utility>

namespace cn::platform::win {

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : h_(h) {}
    OwnedHandle(OwnedHandle&& other) noexcept : h_(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept {
        if (this != &other) {
            reset();
            h_ = other.release();
        }
        return *this;
    }
    ~OwnedHandle() { reset(); }

    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    HANDLE release() { return std::exchange(h_, nullptr); }
    void reset() {
        if (*this) CloseHandle(h_);
        h_ = nullptr;
    }
    explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_ = nullptr;
};

}  // namespace cn::platform::win
