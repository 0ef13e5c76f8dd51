/*
 * Starts child processes that inherit only chosen handles, and locates the programs to run. launch
 * names the stream handles in an attribute list, then under launch_mutex marks them inheritable,
 * calls CreateProcessW and clears the mark again. find_program builds a list of folders in search
 * order and returns the first match, while system_program only joins a path and does not look at
 * the disk.
 */
#include "platform/windows/child_launch.h"

#include <mutex>
#include <vector>

#include "platform/platform.h"

namespace cn::platform::win {

namespace {

// Handles are made inheritable only for the moment of one launch, one launch
// at a time, so no other child started meanwhile can take them along (where
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST is not honoured).
std::mutex launch_mutex;

void set_inheritable(const std::vector<HANDLE>& handles, bool on) {
    for (HANDLE h : handles) SetHandleInformation(h, HANDLE_FLAG_INHERIT, on ? HANDLE_FLAG_INHERIT : 0);
}

bool is_file(const std::filesystem::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Both system calls return the length without the terminator, or the size they need when the
// buffer is too small. A result above MAX_PATH therefore holds no usable text and becomes an empty
// string, as a failure (0) does.
std::wstring system_folder(UINT (*get)(LPWSTR, UINT)) {
    wchar_t buffer[MAX_PATH + 1];
    UINT n = get(buffer, MAX_PATH + 1);
    return (n > 0 && n <= MAX_PATH) ? std::wstring(buffer, n) : std::wstring();
}

}  // namespace

DWORD launch(const std::filesystem::path& application, std::wstring command_line, const ChildStreams& streams,
             DWORD flags, PROCESS_INFORMATION& started, const std::wstring* environment) {
    // The handle list must not name a handle twice, or CreateProcessW fails. With output and error
    // on the same pipe, three streams give two entries.
    std::vector<HANDLE> inherited;
    for (HANDLE h : {streams.input, streams.output, streams.error}) {
        bool seen = false;
        for (HANDLE other : inherited) seen = seen || other == h;
        if (!seen) inherited.push_back(h);
    }

    SIZE_T size = 0;
    // This call is meant to fail: it only reports in `size` how many bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return GetLastError();
    DWORD error = 0;
    // The list keeps a pointer to the array, not a copy, so `inherited` must stay alive and
    // unchanged until the list is deleted.
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
        error = GetLastError();
    } else {
        STARTUPINFOEXW info{};
        info.StartupInfo.cb = sizeof info;
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = streams.input;
        info.StartupInfo.hStdOutput = streams.output;
        info.StartupInfo.hStdError = streams.error;
        info.lpAttributeList = attributes;

        std::lock_guard lock(launch_mutex);
        // Listed handles must also be inheritable when CreateProcessW runs; the list narrows
        // inheritance but does not grant it.
        set_inheritable(inherited, true);
        std::wstring block = environment ? *environment : std::wstring();
        // Without this flag the wide-character block would be read as ANSI text.
        if (environment) flags |= CREATE_UNICODE_ENVIRONMENT;
        if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                            flags | EXTENDED_STARTUPINFO_PRESENT, environment ? block.data() : nullptr, nullptr,
                            &info.StartupInfo, &started))
            error = GetLastError();
        // Runs after a failed launch too; the error code is already saved, so these calls cannot
        // overwrite it.
        set_inheritable(inherited, false);
    }
    DeleteProcThreadAttributeList(attributes);
    return error;
}

std::optional<std::filesystem::path> find_program(const std::wstring& name) {
    std::filesystem::path file(name);
    if (!file.has_extension()) file += L".exe";
    if (file.has_parent_path()) {
        if (is_file(file)) return file;
        return std::nullopt;
    }

    std::vector<std::filesystem::path> folders{executable_folder()};
    std::wstring system = system_folder(GetSystemDirectoryW);
    std::wstring windows = system_folder(GetWindowsDirectoryW);
    if (!system.empty()) folders.emplace_back(system);
    if (!windows.empty()) {
        folders.emplace_back(windows + L"\\System");
        folders.emplace_back(windows);
    }
    if (DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0); n > 0) {
        std::wstring path(n, L'\0');
        path.resize(GetEnvironmentVariableW(L"PATH", path.data(), n));
        std::size_t start = 0;
        // With C:\a;;"C:\b" the entries are C:\a, an empty one that is skipped, and C:\b without
        // its quotes. `start` then is 13, past the size of 12, and the loop ends.
        while (start <= path.size()) {
            std::size_t end = path.find(L';', start);
            if (end == std::wstring::npos) end = path.size();
            std::wstring entry = path.substr(start, end - start);
            if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"') entry = entry.substr(1, entry.size() - 2);
            if (!entry.empty()) folders.emplace_back(entry);
            start = end + 1;
        }
    }
    for (const auto& folder : folders) {
        // Drive-relative entries such as C:tools count as relative as well.
        if (folder.is_relative()) continue;  // would be the current folder again
        if (auto candidate = folder / file; is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::filesystem::path system_program(const std::wstring& file) {
    return std::filesystem::path(system_folder(GetSystemDirectoryW)) / file;
}

}  // namespace cn::platform::win
