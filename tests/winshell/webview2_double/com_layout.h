#pragma once
// Part of the WebView2 loader test double: COM objects whose vtables are laid
// out from the official metadata (the crate webview2-com-sys's bindings.rs,
// read with the same reader as webview2_decl_check). Each slot holds the
// double's method of that name, or a trap that reports the call as one the
// double does not expect; QueryInterface answers the interface's IID and its
// bases' from the same metadata.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <string>
#include <vector>

#include "bindings_index.h"

namespace cn::wv2double {

// One method the double implements: the interface and the method by their
// names in the bindings (windows-rs drops "get_" and writes "put_" as "Set").
struct Implementation {
    const char* interface_name;
    const char* method;
    void* function;
};

// Builds every layout the objects below use; a method of the table that the
// metadata does not have is reported as a contract fault.
void prepare_layouts(const wv2check::BindingsIndex& metadata, const std::vector<Implementation>& table);

// The metadata's vtable slot of `method` in `interface_name`, or -1.
int metadata_slot(const char* interface_name, const char* method);
// The metadata's IID of `interface_name`.
GUID metadata_iid(const char* interface_name);

struct Layout;
class Object;

// What a COM caller holds: the vtable first, then the way back to the object.
struct Face {
    void* const* vtable;
    Object* owner;
};

class Object {
public:
    explicit Object(const char* interface_name);
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    // The COM pointer; the caller's reference is the one it was made with.
    void* com() { return &face_; }
    static Object* of(void* com) { return static_cast<Face*>(com)->owner; }
    ULONG add_ref() { return ++refs_; }
    ULONG release();
    HRESULT query(REFIID riid, void** out);
    const std::string& interface_name() const;

private:
    Face face_;
    std::atomic<ULONG> refs_{1};
    const Layout* layout_;
};

template <class T>
T& self(void* com) {
    return *static_cast<T*>(Object::of(com));
}

// Calls the host's handler as WebView2 would: asks it for the handler
// interface's IID first, then calls Invoke at the metadata's slot. A handler
// that does not answer is reported and not called.
HRESULT invoke_handler(IUnknown* handler, const char* handler_interface, void* sender, void* args);
HRESULT invoke_completed(IUnknown* handler, const char* handler_interface, HRESULT error, void* result);

// Reports a broken contract (unexpected call, wrong handler) to the driver.
void contract_fault(const std::string& text);

}  // namespace cn::wv2double
