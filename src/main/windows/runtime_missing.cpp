#include "main/windows/runtime_missing.h"

#include <shellapi.h>

#include <cstdio>

#include "common/app_identity.h"
#include "platform/platform.h"
#include "platform/windows/wide_text.h"

namespace cn::host::win {

bool is_runtime_missing(HRESULT result) {
    return result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) || result == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND) ||
           result == HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
}

void show_runtime_missing(HWND owner) {
    const wchar_t* text =
        L"Для работы CorvaneNet нужна среда выполнения Microsoft Edge WebView2, "
        L"но на этом компьютере она не установлена.\n\n"
        L"Открыть страницу загрузки WebView2 на сайте Microsoft?";
    std::wstring title = platform::win::widen(app::kProductName);
    int answer = MessageBoxW(owner, text, title.c_str(), MB_YESNO | MB_ICONERROR | MB_DEFBUTTON2 | MB_SETFOREGROUND);
    if (answer == IDYES) ShellExecuteW(nullptr, L"open", kRuntimeDownloadPage, nullptr, nullptr, SW_SHOWNORMAL);
}

std::string hresult_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    // Win32 errors wrapped in an HRESULT read as the system's message.
    if (HRESULT_FACILITY(result) == FACILITY_WIN32)
        return platform::os_error_text(HRESULT_CODE(result)) + " (HRESULT " + code + ")";
    return std::string("HRESULT ") + code;
}

std::string runtime_missing_detail(HRESULT result) {
    return "the WebView2 runtime is not installed: " + hresult_text(result);
}

}  // namespace cn::host::win
