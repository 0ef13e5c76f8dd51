// The shipped host keeps the page's console to itself.
namespace cn::host {
extern const bool kPageConsoleToStdio = false;
}
