// Command-line quoting, judged by the system's own parser (CommandLineToArgvW)
// and, for the C runtime's parser, by the core double's record (platform_test).
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/windows/command_line.h"

namespace {

std::vector<std::wstring> split_by_system(const std::wstring& line) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> args(argv, argv + count);
    LocalFree(argv);
    return args;
}

TEST(CommandLine, EveryArgumentComesBackUnchanged) {
    const std::vector<std::wstring> cases = {
        L"run",
        L"",
        L"two words",
        L"C:\\Users\\A B\\AppData\\Roaming\\net.corvane.desktop\\config.json",
        L"trailing backslash\\",
        L"C:\\dir\\\\",
        L"say \"hi\"",
        L"\\\"already escaped\\\"",
        L"back\\\\\"slashes",
        L"tab\there",
        L"line\nbreak",
        L"no\\quotes\\here",
        L"юникод пробел",
    };
    for (const auto& arg : cases) {
        auto args = split_by_system(cn::platform::win::command_line(L"C:\\prog dir\\xray.exe", {L"first", arg, L"last"}));
        ASSERT_EQ(args.size(), 4u) << std::string(arg.begin(), arg.end());
        EXPECT_EQ(args[0], L"C:\\prog dir\\xray.exe");
        EXPECT_EQ(args[1], L"first");
        EXPECT_EQ(args[2], arg);
        EXPECT_EQ(args[3], L"last");
    }
}

TEST(CommandLine, PlainArgumentsStayBare) {
    EXPECT_EQ(cn::platform::win::command_line(L"reg", {L"add", L"/v", L"ProxyEnable", L"/d", L"1", L"/f"}),
              L"reg add /v ProxyEnable /d 1 /f");
    EXPECT_EQ(cn::platform::win::quote_argument(L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"),
              L"\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\"");
}

}  // namespace
