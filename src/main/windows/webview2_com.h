#pragma once
// Calling and implementing the WebView2 interfaces declared in
// webview2_decl.h, without the SDK's headers.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

#include "main/windows/webview2_decl.h"

namespace cn::wv2 {

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" → GUID.
constexpr GUID guid(const char* text) {
    auto hex = [](char c) -> unsigned {
        return c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : unsigned(c - 'A' + 10);
    };
    auto read = [&](int at, int digits) {
        unsigned long long v = 0;
        for (int i = 0; i < digits; ++i) v = v * 16 + hex(text[at + i]);
        return v;
    };
    GUID g{};
    g.Data1 = static_cast<unsigned long>(read(0, 8));
    g.Data2 = static_cast<unsigned short>(read(9, 4));
    g.Data3 = static_cast<unsigned short>(read(14, 4));
    const int at[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<unsigned char>(read(at[i], 2));
    return g;
}

// Calls the method in `slot` of a COM object's vtable.
template <class... Args>
HRESULT call(void* object, int slot, Args... args) {
    using Fn = HRESULT(STDMETHODCALLTYPE*)(void*, Args...);
    auto* vtable = *static_cast<void***>(object);
    return reinterpret_cast<Fn>(vtable[slot])(object, args...);
}

// Holds one reference to a COM object.
class Ptr {
public:
    Ptr() = default;
    explicit Ptr(void* adopted) : p_(adopted) {}
    Ptr(const Ptr& other) : p_(other.p_) {
        if (p_) static_cast<IUnknown*>(p_)->AddRef();
    }
    Ptr(Ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ptr& operator=(Ptr other) {
        std::swap(p_, other.p_);
        return *this;
    }
    ~Ptr() {
        if (p_) static_cast<IUnknown*>(p_)->Release();
    }
    void* get() const { return p_; }
    void** out() { return &p_; }  // for methods that hand back a new reference
    explicit operator bool() const { return p_ != nullptr; }

private:
    void* p_ = nullptr;
};

// Every WebView2 handler interface is IUnknown plus Invoke(A, B).
template <class A, class B>
class Handler final : public IUnknown {
public:
    using Body = std::function<HRESULT(A, B)>;
    static IUnknown* make(const char* iid_text, Body body) { return new Handler(guid(iid_text), std::move(body)); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, iid_) || IsEqualIID(riid, IID_IUnknown)) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Slot 3, after IUnknown's three.
    virtual HRESULT STDMETHODCALLTYPE Invoke(A a, B b) { return body_ ? body_(a, b) : S_OK; }

private:
    Handler(GUID iid, Body body) : iid_(iid), body_(std::move(body)) {}
    ~Handler() = default;
    GUID iid_;
    Body body_;
    std::atomic<ULONG> refs_{1};
};

// A handler for an event: (sender, args).
using EventHandler = Handler<void*, void*>;
// A handler for a completed creation: (error, result).
using CompletedHandler = Handler<HRESULT, void*>;

// Registration token of add_* methods.
struct EventToken {
    long long value;
};

// Takes a string that WebView2 allocated with CoTaskMemAlloc.
std::wstring take_string(wchar_t* text);

}  // namespace cn::wv2
