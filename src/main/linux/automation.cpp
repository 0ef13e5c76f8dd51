#include "automation.h"

#include "common/app_identity.h"

namespace cn::host::gtk {

#ifdef CN_AUTOMATION

namespace {

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app::kProductName);
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

}  // namespace

gboolean automation_enabled() { return TRUE; }

void enable_automation(WebKitWebContext* context, WebKitWebView* view) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
}

#else

gboolean automation_enabled() { return FALSE; }
void enable_automation(WebKitWebContext*, WebKitWebView*) {}

#endif

}  // namespace cn::host::gtk
