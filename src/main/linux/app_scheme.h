#pragma once
// Serves the packed UI on the fixed app:// origin of a web context.
#include <webkit2/webkit2.h>

#include "bundle/content_server.h"

namespace cn::host::gtk {

// Registers "app" as secure and CORS-enabled (not local: module scripts would
// then fail CORS) and answers its requests from `server`, which must outlive
// the context.
void register_app_scheme(WebKitWebContext* context, const bundle::ContentServer& server);

}  // namespace cn::host::gtk
