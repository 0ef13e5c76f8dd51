#pragma once
// Running processes by the file they were started from. Tests run side by
// side in one Wine prefix, and several of them start a program named
// xray.exe (the real core, the core double) from folders of their own: a
// test looks at and ends only the ones started from its own file.
#include <windows.h>
#include <tlhelp32.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace cn::test {

inline std::vector<DWORD> processes_started_from(const std::filesystem::path& image) {
    std::vector<DWORD> found;
    const std::wstring name = image.filename().wstring();
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (all == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(all, &entry); more; more = Process32NextW(all, &entry)) {
        if (_wcsicmp(entry.szExeFile, name.c_str()) != 0) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process) continue;
        wchar_t path[MAX_PATH];
        DWORD size = MAX_PATH;
        std::error_code ec;
        if (QueryFullProcessImageNameW(process, 0, path, &size) &&
            std::filesystem::equivalent(std::filesystem::path(std::wstring(path, size)), image, ec))
            found.push_back(entry.th32ProcessID);
        CloseHandle(process);
    }
    CloseHandle(all);
    return found;
}

inline void end_processes_started_from(const std::filesystem::path& image, UINT status) {
    for (DWORD pid : processes_started_from(image))
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
            TerminateProcess(process, status);
            CloseHandle(process);
        }
}

}  // namespace cn::test
