// Test double of the WebView2 loader and runtime, built as WebView2Loader.dll
// for the real program to load from beside itself under Wine, where no
// WebView2 runtime exists. It exports CreateCoreWebView2EnvironmentWithOptions
// and plays the environment, controller, web view, settings and the event
// arguments the host uses, each laid out from the official metadata
// (com_layout.h). There is no browser: a test driver says what the page does
// (navigate, fetch, post a message, ask for a window) through control_link.h,
// the double raises the events the runtime would raise, and reports back what
// the host answered: served content, cancelled navigations, posted messages,
// and every call the metadata shows the double does not expect.
#include <windows.h>
#include <objidl.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "com_layout.h"
#include "control_link.h"
#include "platform/windows/wide_text.h"
#include "policy/open_url_scope.h"

namespace cn::wv2double {
namespace {

using platform::win::narrow;
using platform::win::widen;

constexpr const char* kBrowserVersion = "120.0.0.0 (WebView2 loader double)";
// As a filter's context, 0 takes requests of every context. As a request's context it is a plain
// value: a request with 0 is not taken by a filter for documents only.
constexpr int kContextAll = 0;       // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
constexpr int kContextDocument = 1;  // ..._DOCUMENT

// A COM caller frees a returned string with CoTaskMemFree, so it has to come from CoTaskMemAlloc.
// The extra character is the terminator, which the copy includes: "GET" takes four wide
// characters. Null when the allocation fails.
LPWSTR task_string(const std::string& text) {
    std::wstring wide = widen(text);
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    if (out) std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
    return out;
}

std::string text_of(LPCWSTR text) { return text ? narrow(text) : std::string(); }

// ---- the objects -----------------------------------------------------------

struct Settings : Object {
    // The keys below must equal the SettingName texts. setting_get and setting_put reach a value
    // with operator[], which would quietly add a missing key as false.
    Settings() : Object("ICoreWebView2Settings") {}
    // Documented defaults: every switch on.
    std::map<std::string, bool> values{{"IsScriptEnabled", true},        {"IsWebMessageEnabled", true},
                                       {"AreDefaultScriptDialogsEnabled", true}, {"IsStatusBarEnabled", true},
                                       {"AreDevToolsEnabled", true},     {"AreDefaultContextMenusEnabled", true},
                                       {"AreHostObjectsAllowed", true},  {"IsZoomControlEnabled", true},
                                       {"IsBuiltInErrorPageEnabled", true}};
};

// Owns one reference on its content stream, taken in env_create_response, so the host may release
// the stream as soon as the response is made.
struct Response : Object {
    Response() : Object("ICoreWebView2WebResourceResponse") {}
    ~Response() override {
        if (content) content->Release();
    }
    IStream* content = nullptr;
    int status = 0;
    std::string reason;
    std::string headers;
};

struct Request : Object {
    explicit Request(std::string uri) : Object("ICoreWebView2WebResourceRequest"), uri(std::move(uri)) {}
    std::string uri;
};

// Owns the request from the start, through the reference it was created with, and the response
// once resource_set_response has stored one. A host that keeps either beyond the event needs a
// reference of its own, which the getters hand out.
struct ResourceArgs : Object {
    ResourceArgs(std::string uri, int context)
        : Object("ICoreWebView2WebResourceRequestedEventArgs"), request(new Request(std::move(uri))), context(context) {}
    ~ResourceArgs() override {
        request->release();
        if (response) response->release();
    }
    Request* request;
    int context;
    Response* response = nullptr;
};

// The host's answer travels back in cancel: SetCancel writes it while the handlers run, and
// navigate reads it after the last one.
struct NavigationArgs : Object {
    NavigationArgs(std::string uri, bool user) : Object("ICoreWebView2NavigationStartingEventArgs"), uri(std::move(uri)), user(user) {}
    std::string uri;
    bool user;
    bool cancel = false;
};

struct NewWindowArgs : Object {
    NewWindowArgs(std::string uri, bool user) : Object("ICoreWebView2NewWindowRequestedEventArgs"), uri(std::move(uri)), user(user) {}
    std::string uri;
    bool user;
    bool handled = false;
};

// The JSON is kept as the driver sent it and handed out unparsed by WebMessageAsJson; only
// message_as_string looks inside.
struct MessageArgs : Object {
    MessageArgs(std::string source, std::string json)
        : Object("ICoreWebView2WebMessageReceivedEventArgs"), source(std::move(source)), json(std::move(json)) {}
    std::string source;
    std::string json;
};

// Keeps the handlers of one event in the order they were added. add takes a reference on each, so
// the host may drop its own after registering; the caller has to rule out null first.
struct Handlers {
    std::vector<std::pair<long long, IUnknown*>> list;
    long long add(IUnknown* handler, long long token) {
        handler->AddRef();
        list.emplace_back(token, handler);
        return token;
    }
};

// Holds what the host has set up on the view, for the page actions further down to read: fetch
// goes through filters, navigate lists scripts, and post_message looks at settings, which stays
// null until the host first asks for it.
struct WebView : Object {
    WebView() : Object("ICoreWebView2") {}
    Settings* settings = nullptr;
    std::vector<std::pair<std::string, int>> filters;
    std::vector<std::string> scripts;
    Handlers navigation_starting, web_message, new_window, resource_requested;
    // Shared by the four handler lists, so a token is unique across events. It is raised before
    // use, which makes the first token 1.
    long long last_token = 0;
    std::string document;  // the top-level document's address
};

struct Controller : Object {
    Controller(HWND parent) : Object("ICoreWebView2Controller"), parent(parent) {}
    HWND parent;
    bool visible = false;
    bool closed = false;
};

struct Environment : Object {
    Environment() : Object("ICoreWebView2Environment") {}
};

// One web view per process, as the host makes.
WebView* g_view = nullptr;

// ---- what the page does -----------------------------------------------------

void raise(Handlers& handlers, const char* handler_interface, Object& args) {
    // A handler may add another while it runs: go over a copy.
    auto list = handlers.list;
    // A handler's own result is ignored; what it decided is read from args by the caller, who must
    // hold a reference on args until that is done.
    for (auto& [token, handler] : list) invoke_handler(handler, handler_interface, g_view->com(), args.com());
}

// Turns a raw header block into a JSON object. Only the first ": " of a line separates, so "X: a:
// b" gives X the value "a: b". When a name comes twice, the last value stands.
Json header_object(const std::string& headers) {
    Json out = Json::object();
    std::istringstream lines(headers);
    std::string line;
    while (std::getline(lines, line)) {
        // getline removes only the \n, so the \r of a CRLF ending would otherwise stay at the end
        // of the value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto colon = line.find(": ");
        if (colon == std::string::npos) {
            if (!line.empty()) contract_fault("a response header line without \": \": " + line);
            continue;
        }
        out[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

// Gives the whole content as bytes, and an empty string for a null stream. The read loop ends on a
// failure or on a read that yields nothing, so a short read does not cut the content off.
std::string read_all(IStream* stream) {
    std::string out;
    if (!stream) return out;
    LARGE_INTEGER start{};
    // The position may be anywhere by now, for instance at the end after the host wrote the
    // content, so reading starts from a rewind.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    char buffer[65536];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0) out.append(buffer, got);
    return out;
}

// A request of the page: to the host when a filter takes it, else it would
// go to the network. Answers the status the page got, 0 for none.
int fetch(const std::string& uri, int context, const std::string& tag) {
    // One matching filter is enough, and it must fit both the address and the context. A filter
    // for documents (1) lets a request with context 0 pass by, and that request is reported as
    // unfiltered without any event being raised.
    bool filtered = false;
    for (const auto& [pattern, filter_context] : g_view->filters)
        filtered = filtered || (cn::policy::glob_match(pattern, uri) && (filter_context == kContextAll || filter_context == context));
    if (!filtered) {
        report(Json{{"kind", "unfiltered"}, {"uri", uri}, {"tag", tag}});
        return 0;
    }
    auto* args = new ResourceArgs(uri, context);
    raise(g_view->resource_requested, "ICoreWebView2WebResourceRequestedEventHandler", *args);
    int status = 0;
    if (!args->response) {
        report(Json{{"kind", "unanswered"}, {"uri", uri}, {"tag", tag}});
    } else {
        const Response& r = *args->response;
        std::string body = read_all(r.content);
        status = r.status;
        // size counts the bytes as they were read. report replaces invalid UTF-8 in body, so for
        // binary content size is the figure to compare.
        report(Json{{"kind", "served"}, {"uri", uri}, {"tag", tag}, {"status", r.status}, {"reason", r.reason},
                    {"headers", header_object(r.headers)}, {"size", body.size()}, {"body", body}});
    }
    // Last, because r refers to the response that args holds; this may destroy both.
    args->release();
    return status;
}

// Asks the host first and loads only if no handler cancelled. The driver therefore sees the
// navigation message before the one fetch sends for the same tag.
void navigate(const std::string& uri, bool user, const std::string& tag) {
    auto* args = new NavigationArgs(uri, user);
    raise(g_view->navigation_starting, "ICoreWebView2NavigationStartingEventHandler", *args);
    // Copied out because the release on the next line may destroy args.
    bool cancelled = args->cancel;
    args->release();
    report(Json{{"kind", "navigation"}, {"uri", uri}, {"user", user}, {"cancelled", cancelled}, {"tag", tag}});
    if (cancelled) return;
    // about:blank is shown without a request. For other addresses only status 200 replaces the
    // document: after a 404, or with no answer at all, the former address stays and no document
    // message is sent.
    if (uri == "about:blank" || fetch(uri, kContextDocument, tag) == 200) {
        g_view->document = uri;
        report(Json{{"kind", "document"}, {"uri", uri}, {"scripts", g_view->scripts}, {"tag", tag}});
    }
}

void ask_new_window(const std::string& uri, bool user, const std::string& tag) {
    auto* args = new NewWindowArgs(uri, user);
    raise(g_view->new_window, "ICoreWebView2NewWindowRequestedEventHandler", *args);
    // Unhandled, with no window given, the runtime opens a popup of its own.
    report(Json{{"kind", "new_window"}, {"uri", uri}, {"user", user}, {"handled", args->handled},
                {"opened_inside", !args->handled}, {"tag", tag}});
    // Released only now, since the report above still reads handled from it.
    args->release();
}

void post_message(const std::string& source, const std::string& json, const std::string& tag) {
    // A host that never asked for the settings object has changed nothing, so the default,
    // enabled, applies. With messages switched off no event is raised, yet message_sent is
    // reported all the same.
    if (!g_view->settings || g_view->settings->values["IsWebMessageEnabled"]) {
        auto* args = new MessageArgs(source, json);
        raise(g_view->web_message, "ICoreWebView2WebMessageReceivedEventHandler", *args);
        args->release();
    }
    report(Json{{"kind", "message_sent"}, {"source", source}, {"tag", tag}});
}

// Runs on the window's thread by way of start_commands, so g_view needs no lock. Lines that did
// not parse arrive as discarded values, which are not objects, and are dropped here. So is every
// command that comes before the host first fetched the web view, without a report.
void on_command(const Json& command) {
    if (!command.is_object() || !g_view) return;
    const std::string what = command.value("do", "");
    const std::string tag = command.value("tag", "");
    if (what == "navigate") {
        navigate(command.value("uri", ""), command.value("user", false), tag);
    } else if (what == "request") {
        // A request that names no context gets 0, and so reaches only filters registered for all
        // contexts.
        fetch(command.value("uri", ""), command.value("context", kContextAll), tag);
    } else if (what == "message") {
        post_message(command.value("source", ""), command.value("json", ""), tag);
    } else if (what == "new_window") {
        ask_new_window(command.value("uri", ""), command.value("user", false), tag);
    } else {
        report(Json{{"kind", "unknown_command"}, {"command", command}});
    }
}

// ---- the methods, by their names in the metadata ----------------------------

#define M STDMETHODCALLTYPE

HRESULT M env_create_controller(void*, HWND parent, IUnknown* handler) {
    if (!handler) return E_POINTER;
    // The task runs after this call has returned, when the host may already have dropped its
    // handler; this reference keeps it alive until the Release at the end of the task.
    handler->AddRef();
    post_to_ui([parent, handler] {
        auto* controller = new Controller(parent);
        report(Json{{"kind", "controller"}, {"parent_is_window", IsWindow(parent) != FALSE}});
        invoke_completed(handler, "ICoreWebView2CreateCoreWebView2ControllerCompletedHandler", S_OK, controller->com());
        // Gives up the creation reference. The controller lives on only if the host took its own
        // reference during Invoke.
        controller->release();
        handler->Release();
    });
    return S_OK;
}

// The new response goes out with the reference it was created with, so the host's Release balances
// it and no add_ref is needed here.
HRESULT M env_create_response(void*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers, void** out) {
    if (!out) return E_POINTER;
    auto* response = new Response;
    response->content = content;
    if (content) content->AddRef();
    response->status = status;
    response->reason = text_of(reason);
    response->headers = text_of(headers);
    *out = response->com();
    return S_OK;
}

HRESULT M env_browser_version(void*, LPWSTR* out) {
    *out = task_string(kBrowserVersion);
    return S_OK;
}

HRESULT M controller_set_visible(void* com, BOOL visible) {
    self<Controller>(com).visible = visible != FALSE;
    return S_OK;
}
// Nothing is drawn, so bounds and window moves are accepted without effect. They still need
// entries in the table, or each call would end in a trap and be reported.
HRESULT M controller_set_bounds(void*, RECT) { return S_OK; }
HRESULT M controller_parent_moved(void*) { return S_OK; }
// Marks the controller and tells the driver, nothing more: the view keeps its handlers and
// filters, but controller_web_view refuses from now on.
HRESULT M controller_close(void* com) {
    self<Controller>(com).closed = true;
    report(Json{{"kind", "controller_closed"}});
    return S_OK;
}
HRESULT M controller_web_view(void* com, void** out) {
    if (self<Controller>(com).closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Made on first request and shared by every controller. The creation reference stays with
    // g_view, and the caller gets one of its own on the next line, so the host's releases alone do
    // not destroy the view.
    if (!g_view) g_view = new WebView;
    g_view->add_ref();
    *out = g_view->com();
    return S_OK;
}

// Each call returns the same object, so a switch the host sets through one pointer shows through
// all. The view keeps the creation reference.
HRESULT M view_settings(void* com, void** out) {
    auto& view = self<WebView>(com);
    if (!view.settings) view.settings = new Settings;
    view.settings->add_ref();
    *out = view.settings->com();
    return S_OK;
}
HRESULT M view_source(void* com, LPWSTR* out) {
    *out = task_string(self<WebView>(com).document);
    return S_OK;
}
HRESULT M view_navigate(void*, LPCWSTR uri) {
    // Copied because the host's pointer need not outlive this call, while the navigation runs
    // later. Navigate has thus returned before any NavigationStarting handler is called.
    std::string target = text_of(uri);
    // The runtime counts navigations asked for through its API as the user's.
    post_to_ui([target] { navigate(target, true, "host"); });
    return S_OK;
}

// One body serves the four add_ methods of the table: the member pointer picks the handler list,
// and each list gives a function of its own to put in a slot.
template <Handlers WebView::*list>
HRESULT M view_add(void* com, IUnknown* handler, long long* token) {
    if (!handler || !token) return E_POINTER;
    auto& view = self<WebView>(com);
    *token = (view.*list).add(handler, ++view.last_token);
    return S_OK;
}

HRESULT M view_add_script(void* com, LPCWSTR script, IUnknown* handler) {
    auto& view = self<WebView>(com);
    // Scripts are recorded and not run; navigate lists them, in this order, with each new
    // document.
    view.scripts.push_back(text_of(script));
    if (handler) {
        handler->AddRef();
        // The id is the number of scripts so far, so the first one gets "1". It is taken now
        // because more scripts may be added before the task runs.
        std::string id = std::to_string(view.scripts.size());
        post_to_ui([handler, id] {
            // Lives on the task's stack, so the id the handler receives is valid only during
            // Invoke.
            std::wstring wide = widen(id);
            invoke_completed(handler, "ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler", S_OK,
                             const_cast<wchar_t*>(wide.c_str()));
            handler->Release();
        });
    }
    return S_OK;
}

HRESULT M view_post_json(void* com, LPCWSTR json) {
    std::string text = text_of(json);
    // Parsed without exceptions, since none should cross into the COM caller. A null pointer has
    // become empty text by now, which is not JSON either and is refused the same way.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        contract_fault("PostWebMessageAsJson with text that is not JSON: " + text);
        return E_INVALIDARG;
    }
    // The message goes out as parsed JSON, not as a string of JSON, together with the document
    // showing at that moment.
    report(Json{{"kind", "posted"}, {"message", parsed}, {"document", self<WebView>(com).document}});
    return S_OK;
}

HRESULT M view_add_filter(void* com, LPCWSTR uri, int context) {
    // Kept as a pattern and matched when a request comes. Adding the same filter twice changes
    // nothing for fetch, which asks only whether some filter fits.
    self<WebView>(com).filters.emplace_back(text_of(uri), context);
    report(Json{{"kind", "filter"}, {"uri", text_of(uri)}, {"context", context}});
    return S_OK;
}

// Serves the string getters whose value is a plain member. T must be the type the table names for
// that interface, because self casts without a check.
template <class T, std::string T::*field>
HRESULT M get_text(void* com, LPWSTR* out) {
    if (!out) return E_POINTER;
    *out = task_string(self<T>(com).*field);
    return S_OK;
}

template <class T, bool T::*field>
HRESULT M get_flag(void* com, BOOL* out) {
    if (!out) return E_POINTER;
    *out = (self<T>(com).*field) ? TRUE : FALSE;
    return S_OK;
}

template <class T, bool T::*field>
HRESULT M set_flag(void* com, BOOL value) {
    // BOOL is an int, and any value but 0 counts as true; 2, for example, is stored as true.
    self<T>(com).*field = value != FALSE;
    return S_OK;
}

// Answers IsRedirected, as no redirects are played.
HRESULT M false_flag(void*, BOOL* out) {
    *out = FALSE;
    return S_OK;
}

HRESULT M navigation_id(void*, unsigned long long* out) {
    *out = 1;
    return S_OK;
}

HRESULT M message_as_string(void* com, LPWSTR* out) {
    Json parsed = Json::parse(self<MessageArgs>(com).json, nullptr, false);
    // Only a JSON string has a string form: "hi" in quotes gives hi, while an object, a number or
    // text that does not parse gives null and E_INVALIDARG.
    if (!parsed.is_string()) {
        *out = nullptr;
        return E_INVALIDARG;
    }
    *out = task_string(parsed.get<std::string>());
    return S_OK;
}

HRESULT M resource_request(void* com, void** out) {
    auto& args = self<ResourceArgs>(com);
    // The host gets a reference of its own and may keep the request after the event is over.
    args.request->add_ref();
    *out = args.request->com();
    return S_OK;
}
HRESULT M resource_response(void* com, void** out) {
    auto& args = self<ResourceArgs>(com);
    // Before a response is set this succeeds with a null pointer, so the host can tell that nobody
    // has answered yet.
    if (args.response) args.response->add_ref();
    *out = args.response ? args.response->com() : nullptr;
    return S_OK;
}
HRESULT M resource_set_response(void* com, void* response) {
    auto& args = self<ResourceArgs>(com);
    if (!response) return E_POINTER;
    // Only a response this environment made is one the runtime can read.
    if (static_cast<Face*>(response)->owner->interface_name() != "ICoreWebView2WebResourceResponse") {
        contract_fault("SetResponse with an object that is not a WebView2 response");
        return E_INVALIDARG;
    }
    auto* made = static_cast<Response*>(Object::of(response));
    // Taken before the old response is released: when the same one is set twice, releasing first
    // could destroy it.
    made->add_ref();
    if (args.response) args.response->release();
    args.response = made;
    return S_OK;
}
HRESULT M resource_context(void* com, int* out) {
    *out = self<ResourceArgs>(com).context;
    return S_OK;
}
HRESULT M request_method(void*, LPWSTR* out) {
    *out = task_string("GET");
    return S_OK;
}

HRESULT M new_window_none(void*, void** out) {
    *out = nullptr;
    return S_OK;
}

// Gives each setting's name a number, so that setting_get and setting_put can be instantiated per
// setting; a COM getter has no argument that could carry the name. The general template has no
// body, so a number without a name does not compile.
template <int I>
struct SettingName;
#define CN_SETTING(I, NAME) \
    template <>             \
    struct SettingName<I> { static constexpr const char* text = NAME; };
// A setting added here also needs its default in Settings, its place in the four lists in
// implementations, and a higher loop bound there.
CN_SETTING(0, "IsScriptEnabled")
CN_SETTING(1, "IsWebMessageEnabled")
CN_SETTING(2, "AreDefaultScriptDialogsEnabled")
CN_SETTING(3, "IsStatusBarEnabled")
CN_SETTING(4, "AreDevToolsEnabled")
CN_SETTING(5, "AreDefaultContextMenusEnabled")
CN_SETTING(6, "AreHostObjectsAllowed")
CN_SETTING(7, "IsZoomControlEnabled")
CN_SETTING(8, "IsBuiltInErrorPageEnabled")
#undef CN_SETTING

template <int I>
HRESULT M setting_get(void* com, BOOL* out) {
    *out = self<Settings>(com).values[SettingName<I>::text] ? TRUE : FALSE;
    return S_OK;
}
template <int I>
HRESULT M setting_put(void* com, BOOL value) {
    self<Settings>(com).values[SettingName<I>::text] = value != FALSE;
    // Sent on every call, even when the value stays the same, so the driver sees each switch the
    // host sets.
    report(Json{{"kind", "setting"}, {"name", SettingName<I>::text}, {"value", value != FALSE}});
    return S_OK;
}

#undef M

// Erases the signature so that functions of all shapes fit one table. The compiler can no longer
// check them: the parameters must agree with the interface's method of that name.
template <class F>
void* fn(F f) {
    return reinterpret_cast<void*>(f);
}

// Pairs each interface method with the function that plays it. Whatever is not listed keeps its
// trap, so a method the host starts to use needs a row here.
std::vector<Implementation> implementations() {
    std::vector<Implementation> table{
        {"ICoreWebView2Environment", "CreateCoreWebView2Controller", fn(&env_create_controller)},
        {"ICoreWebView2Environment", "CreateWebResourceResponse", fn(&env_create_response)},
        {"ICoreWebView2Environment", "BrowserVersionString", fn(&env_browser_version)},
        {"ICoreWebView2Controller", "IsVisible", fn(&get_flag<Controller, &Controller::visible>)},
        {"ICoreWebView2Controller", "SetIsVisible", fn(&controller_set_visible)},
        {"ICoreWebView2Controller", "SetBounds", fn(&controller_set_bounds)},
        {"ICoreWebView2Controller", "NotifyParentWindowPositionChanged", fn(&controller_parent_moved)},
        {"ICoreWebView2Controller", "Close", fn(&controller_close)},
        {"ICoreWebView2Controller", "CoreWebView2", fn(&controller_web_view)},
        {"ICoreWebView2", "Settings", fn(&view_settings)},
        {"ICoreWebView2", "Source", fn(&view_source)},
        {"ICoreWebView2", "Navigate", fn(&view_navigate)},
        {"ICoreWebView2", "add_NavigationStarting", fn(&view_add<&WebView::navigation_starting>)},
        {"ICoreWebView2", "add_WebMessageReceived", fn(&view_add<&WebView::web_message>)},
        {"ICoreWebView2", "add_NewWindowRequested", fn(&view_add<&WebView::new_window>)},
        {"ICoreWebView2", "add_WebResourceRequested", fn(&view_add<&WebView::resource_requested>)},
        {"ICoreWebView2", "AddScriptToExecuteOnDocumentCreated", fn(&view_add_script)},
        {"ICoreWebView2", "PostWebMessageAsJson", fn(&view_post_json)},
        {"ICoreWebView2", "AddWebResourceRequestedFilter", fn(&view_add_filter)},
        {"ICoreWebView2NavigationStartingEventArgs", "Uri", fn(&get_text<NavigationArgs, &NavigationArgs::uri>)},
        {"ICoreWebView2NavigationStartingEventArgs", "IsUserInitiated", fn(&get_flag<NavigationArgs, &NavigationArgs::user>)},
        {"ICoreWebView2NavigationStartingEventArgs", "IsRedirected", fn(&false_flag)},
        {"ICoreWebView2NavigationStartingEventArgs", "Cancel", fn(&get_flag<NavigationArgs, &NavigationArgs::cancel>)},
        {"ICoreWebView2NavigationStartingEventArgs", "SetCancel", fn(&set_flag<NavigationArgs, &NavigationArgs::cancel>)},
        {"ICoreWebView2NavigationStartingEventArgs", "NavigationId", fn(&navigation_id)},
        {"ICoreWebView2WebMessageReceivedEventArgs", "Source", fn(&get_text<MessageArgs, &MessageArgs::source>)},
        {"ICoreWebView2WebMessageReceivedEventArgs", "WebMessageAsJson", fn(&get_text<MessageArgs, &MessageArgs::json>)},
        {"ICoreWebView2WebMessageReceivedEventArgs", "TryGetWebMessageAsString", fn(&message_as_string)},
        {"ICoreWebView2WebResourceRequestedEventArgs", "Request", fn(&resource_request)},
        {"ICoreWebView2WebResourceRequestedEventArgs", "Response", fn(&resource_response)},
        {"ICoreWebView2WebResourceRequestedEventArgs", "SetResponse", fn(&resource_set_response)},
        {"ICoreWebView2WebResourceRequestedEventArgs", "ResourceContext", fn(&resource_context)},
        {"ICoreWebView2WebResourceRequest", "Uri", fn(&get_text<Request, &Request::uri>)},
        {"ICoreWebView2WebResourceRequest", "Method", fn(&request_method)},
        {"ICoreWebView2NewWindowRequestedEventArgs", "Uri", fn(&get_text<NewWindowArgs, &NewWindowArgs::uri>)},
        {"ICoreWebView2NewWindowRequestedEventArgs", "NewWindow", fn(&new_window_none)},
        {"ICoreWebView2NewWindowRequestedEventArgs", "SetHandled", fn(&set_flag<NewWindowArgs, &NewWindowArgs::handled>)},
        {"ICoreWebView2NewWindowRequestedEventArgs", "Handled", fn(&get_flag<NewWindowArgs, &NewWindowArgs::handled>)},
        {"ICoreWebView2NewWindowRequestedEventArgs", "IsUserInitiated", fn(&get_flag<NewWindowArgs, &NewWindowArgs::user>)},
    };
    // Implementation holds bare character pointers, so the composed names must outlive this call;
    // static storage sees to that. The pointers are taken only after the vector is complete, as
    // growing it could move the strings.
    static const std::vector<std::string> setter_names = [] {
        std::vector<std::string> names;
        for (const char* n : {SettingName<0>::text, SettingName<1>::text, SettingName<2>::text, SettingName<3>::text,
                              SettingName<4>::text, SettingName<5>::text, SettingName<6>::text, SettingName<7>::text,
                              SettingName<8>::text})
            names.push_back(std::string("Set") + n);
        return names;
    }();
    // getters, setters, names and setter_names go by the same index, and an entry out of order
    // would put a function under another setting's name.
    void* const getters[] = {fn(&setting_get<0>), fn(&setting_get<1>), fn(&setting_get<2>),
                             fn(&setting_get<3>), fn(&setting_get<4>), fn(&setting_get<5>),
                             fn(&setting_get<6>), fn(&setting_get<7>), fn(&setting_get<8>)};
    void* const setters[] = {fn(&setting_put<0>), fn(&setting_put<1>), fn(&setting_put<2>),
                             fn(&setting_put<3>), fn(&setting_put<4>), fn(&setting_put<5>),
                             fn(&setting_put<6>), fn(&setting_put<7>), fn(&setting_put<8>)};
    const char* const names[] = {SettingName<0>::text, SettingName<1>::text, SettingName<2>::text,
                                 SettingName<3>::text, SettingName<4>::text, SettingName<5>::text,
                                 SettingName<6>::text, SettingName<7>::text, SettingName<8>::text};
    // Two rows for each setting: index 0 gives IsScriptEnabled with setting_get<0> and
    // SetIsScriptEnabled with setting_put<0>.
    for (int i = 0; i < 9; ++i) {
        table.push_back({"ICoreWebView2Settings", names[i], getters[i]});
        table.push_back({"ICoreWebView2Settings", setter_names[static_cast<std::size_t>(i)].c_str(), setters[i]});
    }
    return table;
}

std::string read_metadata(std::string& failure) {
    const char* path = std::getenv("CN_WEBVIEW2_BINDINGS");
    if (!path) {
        failure = "CN_WEBVIEW2_BINDINGS is not set";
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The stream state covers a file that did not open, and the second test one that opened but is
    // empty.
    if (!in || text.str().empty()) failure = std::string("cannot read ") + path;
    return text.str();
}

}  // namespace
}  // namespace cn::wv2double

// Sets things up in a fixed order: the link first, because faults are reported through it, then
// the metadata, then the layouts that every object needs. The host's thread becomes the one that
// runs all tasks, and the environment reaches the handler only after this function has returned.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, void* options, IUnknown* handler) {
    using namespace cn::wv2double;
    std::string failure;
    if (!open_link(failure)) return E_FAIL;
    static const std::string text = read_metadata(failure);
    if (!failure.empty()) {
        contract_fault(failure);
        return E_FAIL;
    }
    // Static because prepare_layouts keeps a pointer to it: interfaces outside the table, such as
    // the completion handlers, are looked up only when first called.
    static const cn::wv2check::BindingsIndex metadata = cn::wv2check::BindingsIndex::parse(text);
    static const std::vector<Implementation> table = implementations();
    prepare_layouts(metadata, table);
    report(Json{{"kind", "environment"},
                {"browser_folder", text_of(browser_folder)},
                {"user_data_folder", text_of(user_data_folder)},
                {"options", options != nullptr},
                {"browser_version", kBrowserVersion}});
    if (!handler) return E_POINTER;
    // Started after the layouts are built, since a command can raise events that need them.
    start_commands(on_command);
    handler->AddRef();
    post_to_ui([handler] {
        auto* environment = new Environment;
        invoke_completed(handler, "ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler", S_OK, environment->com());
        // As with the controller, the environment survives this only through a reference the host
        // took in its handler.
        environment->release();
        handler->Release();
    });
    return S_OK;
}
