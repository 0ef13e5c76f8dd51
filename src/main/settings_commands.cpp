#include "main/settings_commands.h"

namespace cn::host {

void add_settings_commands(Dispatcher& dispatcher, settings::SettingsStore& store) {
    dispatcher.add_own("get_settings", {}, [&store](const Json&, Reply reply) {
        reply(Json(settings::to_json(store.current())));
    });
    // A tiny file written in place: quicker than handing it to a worker.
    dispatcher.add_own("set_settings", {{"changes", ArgType::object}}, [&store](const Json& args, Reply reply) {
        auto changed = store.change(args.at("changes"));
        if (!changed) return reply(Error{changed.error()});
        reply(Json(settings::to_json(changed.value())));
    });
}

}  // namespace cn::host
