#pragma once
// The WebView2 side of the shell: loads WebView2Loader.dll from beside the
// executable, creates the environment and a controller that fills the
// window, answers the app origin from the bundle, keeps navigation on that
// origin, and carries the command bridge.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "bundle/content_server.h"
#include "common/result.h"
#include "main/dispatcher.h"
#include "main/open_url_command.h"
#include "main/windows/ui_queue.h"
#include "main/windows/webview2_com.h"

namespace cn::host::win {

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                     void* options, void* completed_handler);

// The loader's entry point, or the reason it cannot be had.
Result<CreateEnvironmentFn> load_webview2_loader();

struct WebViewSetup {
    HWND window;
    std::wstring user_data_folder;
    Dispatcher* dispatcher;
    const bundle::ContentServer* server;
    std::vector<std::string> page_scripts;  // after the bridge script
    std::string start_address;
    UrlLauncher open_url;
    UiQueue* queue;
    // On the window's thread, once the environment exists (its browser
    // version) and once creation has failed (the HRESULT and a detail).
    std::function<void(const std::string& browser_version)> on_environment;
    std::function<void(HRESULT, const std::string& detail)> on_failure;
};

class WebViewHost {
public:
    explicit WebViewHost(WebViewSetup setup) : setup_(std::move(setup)) {}
    // Starts creation; the result arrives through the setup's callbacks.
    HRESULT start(CreateEnvironmentFn create);
    void resize(RECT client);
    void moved();
    // On the window's thread: a JSON message to the page.
    void post_json(const std::string& json);
    void close();

private:
    HRESULT environment_ready(HRESULT error, void* environment);
    HRESULT controller_ready(HRESULT error, void* controller);
    HRESULT serve(void* args);
    HRESULT navigation_starting(void* args);
    HRESULT new_window(void* args);
    HRESULT message(void* args);
    void fail(HRESULT result, const std::string& what);

    WebViewSetup setup_;
    wv2::Ptr environment_;
    wv2::Ptr controller_;
    wv2::Ptr webview_;
};

}  // namespace cn::host::win
