/*
 * Turns interface names into working COM vtables. layout_of walks the metadata from an interface
 * down to IUnknown, fills the slots with traps and IUnknown's own functions, and caches the
 * result; prepare_layouts then writes the implemented functions over their traps. An Object
 * borrows the cached slots as its vtable, so prepare_layouts must run before the first Object is
 * made. Calls into the host go the other way: invoke finds the handler's slot through the same
 * layouts. The cache has no lock of its own.
 */
#include "com_layout.h"

#include <array>
#include <map>
#include <memory>
#include <utility>

#include "control_link.h"

namespace cn::wv2double {

struct Layout {
    std::string name;
    std::vector<GUID> iids;              // the interface's own, then its bases'
    std::vector<std::string> methods;    // every slot's method, IUnknown's three first
    std::vector<void*> slots;
};

namespace {

constexpr int kMaxSlots = 160;

const wv2check::BindingsIndex* g_metadata = nullptr;
// Nothing erases an entry, and each Layout has its own allocation, so the layout pointer and
// slots.data() an Object keeps stay valid as the map grows.
std::map<std::string, std::unique_ptr<Layout>, std::less<>> g_layouts;

// Reads lower-case hex in the 8-4-4-4-12 form without braces, stepping over the dashes by fixed
// offsets; the digits 1f give 1 * 16 + 15 = 31. Text that is not 36 characters long gives the zero
// GUID.
GUID parse_iid(const std::string& text) {
    auto hex = [](char c) -> unsigned { return c <= '9' ? unsigned(c - '0') : unsigned(c - 'a' + 10); };
    auto read = [&](std::size_t at, int digits) {
        unsigned long long v = 0;
        for (int i = 0; i < digits; ++i) v = v * 16 + hex(text[at + i]);
        return v;
    };
    GUID g{};
    if (text.size() != 36) return g;
    g.Data1 = static_cast<unsigned long>(read(0, 8));
    g.Data2 = static_cast<unsigned short>(read(9, 4));
    g.Data3 = static_cast<unsigned short>(read(14, 4));
    const std::size_t at[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<unsigned char>(read(at[i], 2));
    return g;
}

HRESULT STDMETHODCALLTYPE query_interface(void* com, REFIID riid, void** out) { return Object::of(com)->query(riid, out); }
ULONG STDMETHODCALLTYPE add_ref(void* com) { return Object::of(com)->add_ref(); }
ULONG STDMETHODCALLTYPE release(void* com) { return Object::of(com)->release(); }

void trapped(void* com, int slot);

// A call into a slot the double has no method for. Whatever its arguments,
// they are the caller's to clean up (x64), so one signature serves all.
template <int N>
HRESULT STDMETHODCALLTYPE trap(void* com) {
    trapped(com, N);
    return E_NOTIMPL;
}

// A vtable call passes the object but not the slot, so the number has to be built into the
// function: one trap for each slot from 0 to 159.
template <int... N>
constexpr std::array<void*, sizeof...(N)> traps(std::integer_sequence<int, N...>) {
    return {reinterpret_cast<void*>(&trap<N>)...};
}
const auto kTraps = traps(std::make_integer_sequence<int, kMaxSlots>{});

// The interface's methods in vtable order, its bases' first.
bool all_methods(const std::string& name, std::vector<std::string>& methods, std::vector<GUID>& iids, int depth = 0) {
    if (name == "IUnknown") {
        methods.insert(methods.begin(), {"QueryInterface", "AddRef", "Release"});
        return true;
    }
    const auto* entry = g_metadata ? g_metadata->find(name) : nullptr;
    // The depth limit ends the walk should the bases form a cycle.
    if (!entry || entry->iid.empty() || depth > 64) return false;
    iids.push_back(parse_iid(entry->iid));
    // Each base goes in front of what is already there: methods A and B directly over IUnknown end
    // up in slots 3 and 4.
    methods.insert(methods.begin(), entry->methods.begin(), entry->methods.end());
    return all_methods(entry->base, methods, iids, depth + 1);
}

Layout& layout_of(const std::string& name) {
    auto it = g_layouts.find(name);
    if (it != g_layouts.end()) return *it->second;
    auto layout = std::make_unique<Layout>();
    layout->name = name;
    // A failed lookup is cached too, so a name is reported once and later calls get the same
    // incomplete layout.
    if (!all_methods(name, layout->methods, layout->iids)) contract_fault("the metadata has no interface " + name);
    if (layout->methods.size() > kMaxSlots) {
        contract_fault(name + " has more slots than the double can trap");
        layout->methods.resize(kMaxSlots);
    }
    layout->slots.resize(layout->methods.size());
    for (std::size_t i = 0; i < layout->slots.size(); ++i) layout->slots[i] = kTraps[i];
    if (layout->slots.size() >= 3) {
        layout->slots[0] = reinterpret_cast<void*>(&query_interface);
        layout->slots[1] = reinterpret_cast<void*>(&add_ref);
        layout->slots[2] = reinterpret_cast<void*>(&release);
    }
    return *g_layouts.emplace(name, std::move(layout)).first->second;
}

void trapped(void* com, int slot) {
    const std::string& name = Object::of(com)->interface_name();
    const Layout& layout = layout_of(name);
    std::string method = slot < static_cast<int>(layout.methods.size()) ? layout.methods[slot] : "?";
    contract_fault("unexpected call " + name + "::" + method + " (slot " + std::to_string(slot) + ")");
}

}  // namespace

void prepare_layouts(const wv2check::BindingsIndex& metadata, const std::vector<Implementation>& table) {
    g_metadata = &metadata;
    for (const auto& method : table) {
        Layout& layout = layout_of(method.interface_name);
        int slot = metadata_slot(method.interface_name, method.method);
        // This also catches -1, the answer for a name that was not found. Slots 0 to 2 stay with
        // the reference counting above.
        if (slot < 3 || slot >= static_cast<int>(layout.slots.size())) {
            contract_fault(std::string("the metadata has no method ") + method.interface_name + "::" + method.method);
            continue;
        }
        layout.slots[slot] = method.function;
    }
}

int metadata_slot(const char* interface_name, const char* method) {
    const Layout& layout = layout_of(interface_name);
    for (std::size_t i = 3; i < layout.methods.size(); ++i)
        if (layout.methods[i] == method) return static_cast<int>(i);
    return -1;
}

GUID metadata_iid(const char* interface_name) {
    const Layout& layout = layout_of(interface_name);
    // all_methods pushes the interface's own IID before its bases'; an unknown interface has none
    // and gives the zero GUID.
    return layout.iids.empty() ? GUID{} : layout.iids.front();
}

Object::Object(const char* interface_name) : layout_(&layout_of(interface_name)) {
    face_.vtable = layout_->slots.data();
    face_.owner = this;
}

// The count is kept in a local because the object is gone after the delete, which also means
// objects must come from new.
ULONG Object::release() {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

HRESULT Object::query(REFIID riid, void** out) {
    // IUnknown is tested apart because all_methods records no IID for it. One pointer can answer
    // for every base, since a base's slots are the start of the derived vtable.
    bool answers = IsEqualIID(riid, IID_IUnknown);
    for (const auto& iid : layout_->iids) answers = answers || IsEqualIID(riid, iid);
    if (!answers) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    add_ref();
    *out = com();
    return S_OK;
}

const std::string& Object::interface_name() const { return layout_->name; }

namespace {

template <class A>
HRESULT invoke(IUnknown* handler, const char* handler_interface, A first, void* second) {
    if (!handler) return S_OK;
    void* asked = nullptr;
    GUID iid = metadata_iid(handler_interface);
    if (FAILED(handler->QueryInterface(iid, &asked)) || !asked) {
        contract_fault(std::string("the host's handler does not answer ") + handler_interface);
        return E_NOINTERFACE;
    }
    int slot = metadata_slot(handler_interface, "Invoke");
    using Fn = HRESULT(STDMETHODCALLTYPE*)(void*, A, void*);
    // A is part of the function type so that an HRESULT and a pointer are each passed as Invoke
    // declares them. The reference from QueryInterface is dropped once the call is over.
    HRESULT result = reinterpret_cast<Fn>((*static_cast<void***>(asked))[slot])(asked, first, second);
    static_cast<IUnknown*>(asked)->Release();
    return result;
}

}  // namespace

HRESULT invoke_handler(IUnknown* handler, const char* handler_interface, void* sender, void* args) {
    return invoke(handler, handler_interface, sender, args);
}

HRESULT invoke_completed(IUnknown* handler, const char* handler_interface, HRESULT error, void* result) {
    return invoke(handler, handler_interface, error, result);
}

void contract_fault(const std::string& text) { report(Json{{"kind", "contract"}, {"text", text}}); }

}  // namespace cn::wv2double
