#pragma once
// Static application identity compiled into the executable.
namespace cn::app {
inline constexpr const char* kProductName = "CorvaneNet";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "net.corvane.desktop";
inline constexpr const char* kCompanyName = "Corvane";
}  // namespace cn::app
