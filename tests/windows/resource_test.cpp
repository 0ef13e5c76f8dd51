// This program carries the version resource and icon of the Windows
// executables; it reads them back from its own file.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

std::wstring own_path() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return std::wstring(buffer, n);
}

std::wstring string_value(const std::vector<char>& info, const std::wstring& name) {
    void* value = nullptr;
    UINT length = 0;
    std::wstring path = L"\\StringFileInfo\\040904B0\\" + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return {};
    std::wstring text(static_cast<const wchar_t*>(value), length);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

TEST(WindowsResources, VersionInformation) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(own_path().c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(own_path().c_str(), 0, size, info.data()));

    EXPECT_EQ(string_value(info, L"ProductName"), L"CorvaneNet");
    EXPECT_EQ(string_value(info, L"FileDescription"), L"CorvaneNet");
    EXPECT_EQ(string_value(info, L"FileVersion"), L"0.1.0");
    EXPECT_EQ(string_value(info, L"ProductVersion"), L"0.1.0");
    EXPECT_EQ(string_value(info, L"CompanyName"), L"Corvane");

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (0u << 16) | 1u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, (0u << 16) | 1u);
}

TEST(WindowsResources, IconInEveryUsualSize) {
    HMODULE self = GetModuleHandleW(nullptr);
    HRSRC group = FindResourceW(self, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
    ASSERT_NE(group, nullptr);
    // The group header: reserved, type 1 (icon), then the number of images.
    auto* header = static_cast<const WORD*>(LockResource(LoadResource(self, group)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(header[2], 6);
    for (int size : {16, 32, 48, 256}) {
        HICON icon = static_cast<HICON>(LoadImageW(self, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size;
        if (icon) DestroyIcon(icon);
    }
}

}  // namespace
