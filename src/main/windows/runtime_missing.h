#pragma once
// What the user sees when no WebView2 runtime is installed.
#include <windows.h>

#include <string>

namespace cn::host::win {

inline constexpr const wchar_t* kRuntimeDownloadPage = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// Whether a loader or environment failure means there is no runtime.
bool is_runtime_missing(HRESULT result);

// Asks, in Russian, whether to open Microsoft's download page, and opens it
// on "Yes". Enter answers "No": a stray key press opens no browser.
void show_runtime_missing(HWND owner);

// The detail of the fatal line.
std::string runtime_missing_detail(HRESULT result);

std::string hresult_text(HRESULT result);

}  // namespace cn::host::win
