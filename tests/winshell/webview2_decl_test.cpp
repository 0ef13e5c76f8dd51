// Our own WebView2 COM declarations against the official bindings of the
// pinned crate: every declared IID, and the vtable slot of every method the
// shell calls. A wrong slot would call another method at run time, which
// nothing else here can catch (there is no WebView2 runtime under Wine).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "bindings_index.h"
#include "main/windows/webview2_decl.h"

namespace {

using cn::wv2check::BindingsIndex;

// windows-rs names accessors without "get_" and "put_" as "Set…".
std::string bindings_name(const std::string& com_name) {
    if (com_name.starts_with("get_")) return com_name.substr(4);
    if (com_name.starts_with("put_")) return "Set" + com_name.substr(4);
    return com_name;
}

const BindingsIndex& bindings() {
    static const BindingsIndex index = [] {
        const char* path = std::getenv("CN_WEBVIEW2_BINDINGS");
        if (!path) ADD_FAILURE() << "CN_WEBVIEW2_BINDINGS is not set";
        std::ifstream in(path ? path : "", std::ios::binary);
        if (!in) ADD_FAILURE() << "cannot read " << (path ? path : "(none)");
        std::stringstream text;
        text << in.rdbuf();
        return BindingsIndex::parse(text.str());
    }();
    return index;
}

TEST(Webview2Declarations, EveryIidMatchesTheBindings) {
    for (const auto& declared : cn::wv2::kInterfaces) {
        SCOPED_TRACE(declared.name);
        const auto* entry = bindings().find(declared.name);
        ASSERT_NE(entry, nullptr) << "not in the bindings";
        EXPECT_EQ(entry->iid, declared.iid);
    }
}

TEST(Webview2Declarations, EveryMethodSlotMatchesTheBindings) {
    for (const auto& declared : cn::wv2::kMethods) {
        SCOPED_TRACE(std::string(declared.interface_name) + "::" + declared.name);
        auto slot = bindings().slot(declared.interface_name, bindings_name(declared.name));
        ASSERT_TRUE(slot.has_value()) << "method not in the bindings";
        EXPECT_EQ(*slot, declared.slot);
    }
}

TEST(Webview2Declarations, EveryMethodBelongsToADeclaredInterface) {
    for (const auto& method : cn::wv2::kMethods) {
        bool declared = false;
        for (const auto& iface : cn::wv2::kInterfaces) declared = declared || std::string(iface.name) == method.interface_name;
        EXPECT_TRUE(declared) << method.interface_name << " has no IID declared";
    }
}

// The reader follows base interfaces: a derived interface's own methods
// come after all of its bases' methods.
TEST(BindingsIndex, CountsSlotsThroughBaseInterfaces) {
    const char* text = R"(windows_core::imp::define_interface!(
    IBase,
    IBase_Vtbl,
    0xAABBCCDD_0011_2233_4455_66778899aabb
);
#[repr(C)]
pub struct IBase_Vtbl {
    pub base__: windows_core::IUnknown_Vtbl,
    pub Settings: unsafe extern "system" fn(
        *mut core::ffi::c_void,
    ) -> windows_core::HRESULT,
    pub SetIsVisible:
        unsafe extern "system" fn(*mut core::ffi::c_void) -> windows_core::HRESULT,
}
pub struct IDerived_Vtbl {
    pub base__: IBase_Vtbl,
    pub Navigate: unsafe extern "system" fn(*mut core::ffi::c_void) -> windows_core::HRESULT,
}
)";
    auto index = BindingsIndex::parse(text);
    ASSERT_NE(index.find("IBase"), nullptr);
    EXPECT_EQ(index.find("IBase")->iid, "aabbccdd-0011-2233-4455-66778899aabb");
    EXPECT_EQ(index.slot("IBase", "Settings"), 3);
    EXPECT_EQ(index.slot("IBase", bindings_name("put_IsVisible")), 4);
    EXPECT_EQ(index.slot("IDerived", "Navigate"), 5);
    EXPECT_EQ(index.slot("IDerived", "Missing"), std::nullopt);
    EXPECT_EQ(index.slot("IUnknownToUs", "Navigate"), std::nullopt);
}

}  // namespace
