#include "open_url_command.h"

#include "policy/open_url_scope.h"

namespace cn::host {

void add_open_url_command(Dispatcher& dispatcher, UrlLauncher launch) {
    static const ArgSpec kArgs[] = {{"url", ArgType::string}, {"with", ArgType::string, true}};
    dispatcher.add_shell(std::string(kOpenUrlCommand), {std::begin(kArgs), std::end(kArgs)},
                         [launch = std::move(launch)](const Json& args, Reply reply) {
                             auto url = args.at("url").get<std::string>();
                             if (!policy::open_url_in_scope(url)) return reply(Error{"Not allowed to open url " + url});
                             std::optional<std::string> with;
                             if (auto it = args.find("with"); it != args.end() && it->is_string())
                                 with = it->get<std::string>();
                             auto opened = launch(url, with);
                             if (!opened) return reply(Error{opened.error()});
                             reply(Json(nullptr));
                         });
}

}  // namespace cn::host
