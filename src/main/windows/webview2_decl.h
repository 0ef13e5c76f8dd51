#pragma once
// Our own declarations of the WebView2 COM interfaces the Windows shell uses:
// each interface's IID and, for every method we call, its vtable slot
// (IUnknown's three come first). Nothing here comes from the SDK; the test
// webview2_decl_check compares every entry with the official bindings of the
// pinned crate webview2-com-sys. Only what the shell calls is declared.
//
// X(interface, IID) and X(interface, method, slot).
#define CN_WV2_INTERFACES(X)                                                                        \
    X(ICoreWebView2Environment, "b96d755e-0319-4e92-a296-23436f46a1fc")                             \
    X(ICoreWebView2Controller, "4d00c0d1-9434-4eb6-8078-8697a560334f")                              \
    X(ICoreWebView2, "76eceacb-0462-4d94-ac83-423a6793775e")                                        \
    X(ICoreWebView2WebMessageReceivedEventArgs, "0f99a40c-e962-4207-9e92-e3d542eff849")             \
    X(ICoreWebView2NavigationStartingEventArgs, "5b495469-e119-438a-9b18-7604f25f2e49")             \
    X(ICoreWebView2WebResourceRequestedEventArgs, "453e667f-12c7-49d4-be6d-ddbe7956f57a")           \
    X(ICoreWebView2WebResourceRequest, "97055cd4-512c-4264-8b5f-e3f446cea6a5")                      \
    X(ICoreWebView2NewWindowRequestedEventArgs, "34acb11c-fc37-4418-9132-f9c21d1eafb9")             \
    X(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d") \
    X(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "6c4819f3-c9b7-4260-8127-c9f5bde7f68c")  \
    X(ICoreWebView2WebMessageReceivedEventHandler, "57213f19-00e6-49fa-8e07-898ea01ecbd2")          \
    X(ICoreWebView2NavigationStartingEventHandler, "9adbe429-f36d-432b-9ddc-f8881fbd76e3")          \
    X(ICoreWebView2WebResourceRequestedEventHandler, "ab00b74c-15f1-4646-80e8-e76341d25d71")        \
    X(ICoreWebView2NewWindowRequestedEventHandler, "d4c185fe-c81c-4989-97af-2d3fa7ab5651")

#define CN_WV2_METHODS(X)                                                            \
    X(ICoreWebView2Environment, CreateCoreWebView2Controller, 3)                     \
    X(ICoreWebView2Environment, CreateWebResourceResponse, 4)                        \
    X(ICoreWebView2Environment, get_BrowserVersionString, 5)                         \
    X(ICoreWebView2Controller, put_IsVisible, 4)                                     \
    X(ICoreWebView2Controller, put_Bounds, 6)                                        \
    X(ICoreWebView2Controller, NotifyParentWindowPositionChanged, 23)                \
    X(ICoreWebView2Controller, Close, 24)                                            \
    X(ICoreWebView2Controller, get_CoreWebView2, 25)                                 \
    X(ICoreWebView2, Navigate, 5)                                                    \
    X(ICoreWebView2, add_NavigationStarting, 7)                                      \
    X(ICoreWebView2, AddScriptToExecuteOnDocumentCreated, 27)                        \
    X(ICoreWebView2, PostWebMessageAsJson, 32)                                       \
    X(ICoreWebView2, add_WebMessageReceived, 34)                                     \
    X(ICoreWebView2, add_NewWindowRequested, 44)                                     \
    X(ICoreWebView2, add_WebResourceRequested, 55)                                   \
    X(ICoreWebView2, AddWebResourceRequestedFilter, 57)                              \
    X(ICoreWebView2WebMessageReceivedEventArgs, get_Source, 3)                       \
    X(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson, 4)             \
    X(ICoreWebView2NavigationStartingEventArgs, get_Uri, 3)                          \
    X(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated, 4)              \
    X(ICoreWebView2NavigationStartingEventArgs, put_Cancel, 8)                       \
    X(ICoreWebView2WebResourceRequestedEventArgs, get_Request, 3)                    \
    X(ICoreWebView2WebResourceRequestedEventArgs, put_Response, 5)                   \
    X(ICoreWebView2WebResourceRequest, get_Uri, 3)                                   \
    X(ICoreWebView2NewWindowRequestedEventArgs, get_Uri, 3)                          \
    X(ICoreWebView2NewWindowRequestedEventArgs, put_Handled, 6)                      \
    X(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated, 8)              \
    X(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke, 3)         \
    X(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke, 3)          \
    X(ICoreWebView2WebMessageReceivedEventHandler, Invoke, 3)                        \
    X(ICoreWebView2NavigationStartingEventHandler, Invoke, 3)                        \
    X(ICoreWebView2WebResourceRequestedEventHandler, Invoke, 3)                      \
    X(ICoreWebView2NewWindowRequestedEventHandler, Invoke, 3)

namespace cn::wv2 {

struct DeclaredInterface {
    const char* name;
    const char* iid;  // lower case, 8-4-4-4-12
};

struct DeclaredMethod {
    const char* interface_name;
    const char* name;
    int slot;
};

#define CN_WV2_INTERFACE_ROW(iface, iid) DeclaredInterface{#iface, iid},
inline constexpr DeclaredInterface kInterfaces[] = {CN_WV2_INTERFACES(CN_WV2_INTERFACE_ROW)};
#undef CN_WV2_INTERFACE_ROW

#define CN_WV2_METHOD_ROW(iface, method, slot) DeclaredMethod{#iface, #method, slot},
inline constexpr DeclaredMethod kMethods[] = {CN_WV2_METHODS(CN_WV2_METHOD_ROW)};
#undef CN_WV2_METHOD_ROW

// Slot constants used by the calls: slot::ICoreWebView2_Navigate and so on.
namespace slot {
#define CN_WV2_SLOT(iface, method, index) inline constexpr int iface##_##method = index;
CN_WV2_METHODS(CN_WV2_SLOT)
#undef CN_WV2_SLOT
}  // namespace slot

// IID text of each interface: iid::ICoreWebView2 and so on.
namespace iid {
#define CN_WV2_IID(iface, text) inline constexpr const char* iface = text;
CN_WV2_INTERFACES(CN_WV2_IID)
#undef CN_WV2_IID
}  // namespace iid

}  // namespace cn::wv2
