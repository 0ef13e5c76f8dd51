// Test double of the user's web browser: registered for the test as the
// handler of http and https addresses, it appends the address it was given
// to the file named by CN_BROWSER_DOUBLE_RECORD, one a line, and exits.
//   browser_double <address>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* record = std::getenv("CN_BROWSER_DOUBLE_RECORD");
    if (argc != 2 || !record) return 2;
    // Several may run at once: each takes the file to itself for its line.
    for (int attempt = 0; attempt < 6000; ++attempt) {
        HANDLE file = CreateFileA(record, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char line[4096];
            int n = std::snprintf(line, sizeof line, "%s\n", argv[1]);
            DWORD written = 0;
            WriteFile(file, line, static_cast<DWORD>(n), &written, nullptr);
            CloseHandle(file);
            return 0;
        }
        Sleep(20);
    }
    return 1;
}
