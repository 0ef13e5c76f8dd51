#pragma once
// Building a Windows command line from separate arguments.
#include <string>
#include <string_view>
#include <vector>

namespace cn::platform::win {

// `arg` quoted so that the C runtime's and CommandLineToArgvW's parsing give
// it back unchanged: wrapped in quotes when it is empty or holds white space
// or a quote, with backslashes doubled only where they precede a quote.
std::wstring quote_argument(std::wstring_view arg);

// The program followed by each argument, quoted as above, space-separated.
std::wstring command_line(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace cn::platform::win
