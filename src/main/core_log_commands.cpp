#include "main/core_log_commands.h"

#include <system_error>

namespace cn::host {

void add_core_log_commands(Dispatcher& dispatcher, std::shared_ptr<tunnel::CoreLog> log, FileOpener open) {
    // At most two small files: read in place.
    dispatcher.add_own("read_core_log", {}, [log](const Json&, Reply reply) {
        auto text = log->read_all();
        if (!text) return reply(Error{text.error()});
        reply(Json(text.value()));
    });
    dispatcher.add_own("open_core_log", {}, [log, open = std::move(open)](const Json&, Reply reply) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(log->current_path(), ec)) return reply(Error{kCoreLogEmpty});
        auto opened = open(log->current_path());
        if (!opened) return reply(Error{opened.error()});
        reply(Json(nullptr));
    });
}

}  // namespace cn::host
