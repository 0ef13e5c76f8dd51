#pragma once
// The page's commands for the core log: read_core_log answers its text (the
// older file, then the current one), open_core_log opens the current file
// with the desktop's viewer. Neither takes a path from the page.
#include <filesystem>
#include <functional>
#include <memory>
#include <variant>

#include "main/dispatcher.h"
#include "tunnel/control/core_log.h"

namespace cn::host {

using FileOpener = std::function<Result<std::monostate>(const std::filesystem::path&)>;

// What the page is told while the core has never written a line.
inline constexpr const char* kCoreLogEmpty = "Журнал пока пуст: ядро ещё не запускалось";

void add_core_log_commands(Dispatcher& dispatcher, std::shared_ptr<tunnel::CoreLog> log, FileOpener open);

}  // namespace cn::host
