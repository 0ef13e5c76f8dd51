#pragma once
// Routes a page call to a command: the program's own commands without the
// window grant, the shell's commands only when the grant allows them.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "main/command_args.h"

namespace cn::host {

// Success is the JSON value to resolve with; failure is the plain text.
using Answer = Result<Json>;
// May be called from any thread, exactly once.
using Reply = std::function<void(Answer)>;
// Gets checked arguments; answers through the reply, now or later.
using Handler = std::function<void(const Json& args, Reply reply)>;

// Where a call comes from, as the calling frame itself observed it from
// where the page's scripts cannot reach.
struct Caller {
    std::string window_label;
    std::string uri;         // the calling frame's origin or address
    bool top_frame = true;  // false for any frame inside the page
};

class Dispatcher {
public:
    void add_own(std::string name, std::vector<ArgSpec> args, Handler handler);
    void add_shell(std::string name, std::vector<ArgSpec> args, Handler handler);
    // A shell command that exists but that this build never lets the page run.
    void add_shell_refused(std::string name);

    void dispatch(std::string_view name, const Json& args, const Caller& caller, Reply reply) const;

private:
    struct Entry {
        bool own;
        std::vector<ArgSpec> args;
        Handler handler;  // empty for refused shell commands
    };
    std::map<std::string, Entry, std::less<>> commands_;
};

}  // namespace cn::host
