#pragma once
// An environment variable set (or, with a null value, removed) while the
// object lives, then put back. Portable: children started meanwhile inherit
// the value on Linux and on Windows.
#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace cn::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const char* value) {
#ifdef _WIN32
        // Both the C runtime's copy and the process environment children inherit.
        _putenv_s(name_, value ? value : "");
        SetEnvironmentVariableA(name_, value);
#else
        if (value)
            ::setenv(name_, value, 1);
        else
            ::unsetenv(name_);
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace cn::test
