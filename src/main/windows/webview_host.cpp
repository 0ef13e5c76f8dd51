/*
 * Brings up a WebView2 control in stages, each finishing in a callback: start asks for the
 * environment, environment_ready for the controller, and controller_ready hooks up events and
 * scripts and loads the first page. From then on the event handlers answer app-origin requests,
 * rule on navigations and hand bridge calls to the dispatcher, whose replies travel through the UI
 * queue to post_json. Failures inside the callbacks go to on_failure, while start returns its own
 * HRESULT. The handlers capture the host's address, so it must not move while callbacks can still
 * arrive.
 */
#include "main/windows/webview_host.h"

#include <shlwapi.h>

#include "policy/app_origin.h"
#include "main/app_requests.h"
#include "main/bridge_wire.h"
#include "main/navigation_decision.h"
#include "main/page_scripts.h"
#include "main/windows/runtime_missing.h"
#include "platform/platform.h"
#include "platform/windows/wide_text.h"

namespace cn::host::win {
namespace {

using platform::win::narrow;
using platform::win::widen;
namespace slot = wv2::slot;
namespace iid = wv2::iid;

constexpr int kAllResourceContexts = 0;  // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL

// Joins headers in the form CreateWebResourceResponse takes: CRLF between entries and none after
// the last. Headers A=1 and B=2 become "A: 1\r\nB: 2"; no headers give an empty string.
std::wstring headers_for(const AppAnswer& answer) {
    std::wstring out;
    for (const auto& [name, value] : answer.headers) {
        if (!out.empty()) out += L"\r\n";
        out += widen(name) + L": " + widen(value);
    }
    return out;
}

}  // namespace
}  // namespace cn::host::win

// Takes over a string the callee allocated with the COM task allocator, copying it before freeing
// it. Null becomes an empty string, so getters that leave their pointer null need no check of
// their own.
std::wstring cn::wv2::take_string(wchar_t* text) {
    std::wstring out = text ? text : L"";
    CoTaskMemFree(text);
    return out;
}

namespace cn::host::win {

Result<CreateEnvironmentFn> load_webview2_loader() {
    auto path = platform::executable_folder() / "WebView2Loader.dll";
    // With a full path, this flag makes Windows look for the DLL's own dependencies beside the DLL
    // first. The module is not freed after a successful load, because the returned entry point
    // lives in it.
    HMODULE loader = LoadLibraryExW(path.wstring().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!loader) return Error{"cannot load " + path.string() + ": " + platform::os_error_text(GetLastError())};
    auto entry = GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions");
    if (!entry) return Error{"WebView2Loader.dll has no CreateCoreWebView2EnvironmentWithOptions"};
    return reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(entry));
}

HRESULT WebViewHost::start(CreateEnvironmentFn create) {
    IUnknown* handler = wv2::CompletedHandler::make(
        iid::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT error, void* environment) { return environment_ready(error, environment); });
    // Null for the browser folder selects the installed runtime, and null options mean the
    // defaults. The runtime takes its own reference if it keeps the handler, so ours is released
    // whatever the result.
    HRESULT result = create(nullptr, setup_.user_data_folder.c_str(), nullptr, handler);
    handler->Release();
    return result;
}

void WebViewHost::fail(HRESULT result, const std::string& what) {
    if (setup_.on_failure) setup_.on_failure(result, what + ": " + hresult_text(result));
}

HRESULT WebViewHost::environment_ready(HRESULT error, void* environment) {
    if (FAILED(error) || !environment) {
        // Success with a null pointer is turned into E_FAIL, so on_failure is not handed a success
        // code. The callback itself still returns S_OK, as the failure has been reported here.
        fail(FAILED(error) ? error : E_FAIL, "cannot create the WebView2 environment");
        return S_OK;
    }
    // The callback only lends its pointer; this reference is what environment_ keeps after the
    // callback returns.
    static_cast<IUnknown*>(environment)->AddRef();
    environment_ = wv2::Ptr(environment);
    wchar_t* version = nullptr;
    wv2::call(environment, slot::ICoreWebView2Environment_get_BrowserVersionString, &version);
    // Runs before the controller is requested, so commands that the shell registers here are in
    // the dispatcher before a page can call them.
    if (setup_.on_environment) setup_.on_environment(narrow(wv2::take_string(version)));

    IUnknown* handler = wv2::CompletedHandler::make(
        iid::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT error, void* controller) { return controller_ready(error, controller); });
    HRESULT result =
        wv2::call(environment, slot::ICoreWebView2Environment_CreateCoreWebView2Controller, setup_.window, handler);
    handler->Release();
    // Covers a request refused at once; a failure during creation arrives as controller_ready's
    // error argument.
    if (FAILED(result)) fail(result, "cannot create the WebView2 controller");
    return S_OK;
}

HRESULT WebViewHost::controller_ready(HRESULT error, void* controller) {
    if (FAILED(error) || !controller) {
        fail(FAILED(error) ? error : E_FAIL, "cannot create the WebView2 controller");
        return S_OK;
    }
    static_cast<IUnknown*>(controller)->AddRef();
    controller_ = wv2::Ptr(controller);
    wv2::call(controller, slot::ICoreWebView2Controller_get_CoreWebView2, webview_.out());
    if (!webview_) {
        fail(E_NOINTERFACE, "the WebView2 controller has no web view");
        return S_OK;
    }
    // Resizes that came before the controller existed were dropped by resize, so the current
    // client area is read now.
    RECT client{};
    GetClientRect(setup_.window, &client);
    resize(client);
    wv2::call(controller, slot::ICoreWebView2Controller_put_IsVisible, BOOL{TRUE});

    void* view = webview_.get();
    // Registers a member function for an event, passing on only the arguments and not the sender.
    // The token is discarded, so the handlers stay attached for the life of the view.
    auto add = [&](int add_slot, const char* handler_iid, HRESULT (WebViewHost::*member)(void*)) {
        IUnknown* handler =
            wv2::EventHandler::make(handler_iid, [this, member](void*, void* args) { return (this->*member)(args); });
        wv2::EventToken token{};
        wv2::call(view, add_slot, handler, &token);
        handler->Release();
    };
    std::wstring filter = widen(std::string(policy::kAppOrigin) + "/*");
    wv2::call(view, slot::ICoreWebView2_AddWebResourceRequestedFilter, filter.c_str(), kAllResourceContexts);
    add(slot::ICoreWebView2_add_WebResourceRequested, iid::ICoreWebView2WebResourceRequestedEventHandler,
        &WebViewHost::serve);
    add(slot::ICoreWebView2_add_NavigationStarting, iid::ICoreWebView2NavigationStartingEventHandler,
        &WebViewHost::navigation_starting);
    add(slot::ICoreWebView2_add_NewWindowRequested, iid::ICoreWebView2NewWindowRequestedEventHandler,
        &WebViewHost::new_window);
    add(slot::ICoreWebView2_add_WebMessageReceived, iid::ICoreWebView2WebMessageReceivedEventHandler,
        &WebViewHost::message);

    std::vector<std::string> scripts{kBridgeScript};
    scripts.insert(scripts.end(), setup_.page_scripts.begin(), setup_.page_scripts.end());
    for (const auto& script : scripts) {
        std::wstring source = widen(script);
        wv2::call(view, slot::ICoreWebView2_AddScriptToExecuteOnDocumentCreated, source.c_str(), nullptr);
    }
    std::wstring start = widen(setup_.start_address);
    wv2::call(view, slot::ICoreWebView2_Navigate, start.c_str());
    return S_OK;
}

// Answers from the bundle by attaching a response to the event. Returning without one leaves the
// request to WebView2's normal handling, which is what happens outside the app origin.
HRESULT WebViewHost::serve(void* args) {
    wv2::Ptr request;
    wv2::call(args, slot::ICoreWebView2WebResourceRequestedEventArgs_get_Request, request.out());
    if (!request) return S_OK;
    wchar_t* raw_uri = nullptr;
    wv2::call(request.get(), slot::ICoreWebView2WebResourceRequest_get_Uri, &raw_uri);
    std::string uri = narrow(wv2::take_string(raw_uri));
    if (!policy::is_app_origin(uri)) return S_OK;

    auto answer = answer_app_request(*setup_.server, uri);
    const auto& body = answer.body;
    // SHCreateMemStream copies the bytes, so the stream does not depend on the answer's body
    // staying alive.
    IStream* stream =
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()), static_cast<UINT>(body->size()));
    if (!stream) return E_OUTOFMEMORY;
    wv2::Ptr response;
    std::wstring headers = headers_for(answer);
    std::wstring reason = widen(answer.reason);
    wv2::call(environment_.get(), slot::ICoreWebView2Environment_CreateWebResourceResponse,
              static_cast<void*>(stream), answer.status, reason.c_str(), headers.c_str(), response.out());
    // The response holds its own reference to the stream; this drops the one from creation.
    stream->Release();
    if (response) wv2::call(args, slot::ICoreWebView2WebResourceRequestedEventArgs_put_Response, response.get());
    return S_OK;
}

// Cancels the navigation when the shared rule says no. The false argument marks a navigation in
// the existing view, where new_window passes true.
HRESULT WebViewHost::navigation_starting(void* args) {
    wchar_t* raw_uri = nullptr;
    wv2::call(args, slot::ICoreWebView2NavigationStartingEventArgs_get_Uri, &raw_uri);
    BOOL user = FALSE;
    wv2::call(args, slot::ICoreWebView2NavigationStartingEventArgs_get_IsUserInitiated, &user);
    if (!let_navigation_through(narrow(wv2::take_string(raw_uri)), false, user != FALSE, setup_.open_url))
        wv2::call(args, slot::ICoreWebView2NavigationStartingEventArgs_put_Cancel, BOOL{TRUE});
    return S_OK;
}

HRESULT WebViewHost::new_window(void* args) {
    wchar_t* raw_uri = nullptr;
    wv2::call(args, slot::ICoreWebView2NewWindowRequestedEventArgs_get_Uri, &raw_uri);
    BOOL user = FALSE;
    wv2::call(args, slot::ICoreWebView2NewWindowRequestedEventArgs_get_IsUserInitiated, &user);
    // Handled without a new window whatever the rule says: there is only "main".
    wv2::call(args, slot::ICoreWebView2NewWindowRequestedEventArgs_put_Handled, BOOL{TRUE});
    // The result is not needed, since the event is already marked handled; the call is made for
    // what the rule does with open_url.
    let_navigation_through(narrow(wv2::take_string(raw_uri)), true, user != FALSE, setup_.open_url);
    return S_OK;
}

HRESULT WebViewHost::message(void* args) {
    wchar_t* raw_source = nullptr;
    wv2::call(args, slot::ICoreWebView2WebMessageReceivedEventArgs_get_Source, &raw_source);
    std::string source = narrow(wv2::take_string(raw_source));
    wchar_t* raw_json = nullptr;
    wv2::call(args, slot::ICoreWebView2WebMessageReceivedEventArgs_get_WebMessageAsJson, &raw_json);
    auto call = parse_bridge_call(narrow(wv2::take_string(raw_json)));
    if (!call) return S_OK;  // no id to answer to
    // Copied into the reply, which may run after the parsed call has gone out of scope.
    Json id = call.value().id;
    UiQueue* queue = setup_.queue;
    // A reply may come from another thread, so only the text is built there and the post goes
    // through the queue to the window's thread. The host is captured as a bare pointer, which is
    // why run_window_shell closes the queue before the web view.
    Reply reply = [this, queue, id](Answer answer) {
        std::string text = answer_message(id, answer);
        queue->post([this, text = std::move(text)] { post_json(text); });
    };
    // The dispatcher checks the grant against the sender's own URI.
    setup_.dispatcher->dispatch(call.value().cmd, call.value().args, Caller{std::string(policy::kMainWindowLabel), source},
                                std::move(reply));
    return S_OK;
}

// Messages sent before the web view exists or after close are dropped, not kept for later.
void WebViewHost::post_json(const std::string& json) {
    if (!webview_) return;
    std::wstring text = widen(json);
    wv2::call(webview_.get(), slot::ICoreWebView2_PostWebMessageAsJson, text.c_str());
}

void WebViewHost::resize(RECT client) {
    if (controller_) wv2::call(controller_.get(), slot::ICoreWebView2Controller_put_Bounds, client);
}

// The control does not notice its parent moving by itself; without this notice some of its dialogs
// and accessibility positions would be out of date.
void WebViewHost::moved() {
    if (controller_) wv2::call(controller_.get(), slot::ICoreWebView2Controller_NotifyParentWindowPositionChanged);
}

// Closes the browser side while the controller is still held, then lets go of the pointers from
// the view outwards to the environment. Later resize, moved and post_json calls find them empty
// and do nothing.
void WebViewHost::close() {
    if (controller_) wv2::call(controller_.get(), slot::ICoreWebView2Controller_Close);
    webview_ = {};
    controller_ = {};
    environment_ = {};
}

}  // namespace cn::host::win
