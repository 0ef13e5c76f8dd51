// Test and bench hosts: the page's console goes to standard error.
namespace cn::host {
extern const bool kPageConsoleToStdio = true;
}
