// Test double of a system tool, planted beside a test program under the
// tool's name: it leaves "planted-ran" beside itself and reports success,
// so a caller that runs it instead of the system's tool is found out.
#include <windows.h>

#include <string>

int main() {
    wchar_t buffer[MAX_PATH];
    std::wstring self(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH));
    std::wstring marker = self.substr(0, self.find_last_of(L'\\') + 1) + L"planted-ran";
    HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return 0;
}
