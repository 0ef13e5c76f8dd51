#include "dispatcher.h"

#include "main/shell_grant.h"
#include "policy/app_origin.h"

namespace cn::host {

void Dispatcher::add_own(std::string name, std::vector<ArgSpec> args, Handler handler) {
    commands_.insert_or_assign(std::move(name), Entry{true, std::move(args), std::move(handler)});
}

void Dispatcher::add_shell(std::string name, std::vector<ArgSpec> args, Handler handler) {
    commands_.insert_or_assign(std::move(name), Entry{false, std::move(args), std::move(handler)});
}

void Dispatcher::add_shell_refused(std::string name) {
    commands_.insert_or_assign(std::move(name), Entry{false, {}, {}});
}

void Dispatcher::dispatch(std::string_view name, const Json& args, const Caller& caller, Reply reply) const {
    auto it = commands_.find(name);
    if (it == commands_.end()) return reply(Error{policy::not_found_text(name)});
    const Entry& entry = it->second;
    // Only the app's own page in its top frame: a frame inside it is content
    // from elsewhere even when its address says app:// (blob:, navigated).
    bool from_app = caller.top_frame && policy::is_app_origin(caller.uri);
    // Own commands skip the grant but, like the shell's, answer only the app's
    // own content: a page from elsewhere must not start a tunnel.
    bool allowed = entry.own ? from_app && caller.window_label == policy::kMainWindowLabel
                             : policy::grant_allows(main_window_grant(), name, caller.window_label, from_app);
    if (!allowed) return reply(Error{policy::not_allowed_text(name)});
    if (!entry.handler) return reply(Error{policy::not_found_text(name)});

    auto checked = check_args(name, entry.args, args);
    if (!checked) return reply(Error{checked.error()});
    entry.handler(checked.value(), std::move(reply));
}

}  // namespace cn::host
