#include "navigation_policy.h"

#include <string>

#include "policy/app_origin.h"
#include "main/navigation_decision.h"
#include "main/open_url.h"

namespace cn::host::gtk {
namespace {

gboolean decide_action(WebKitPolicyDecision* decision, bool new_window) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = raw ? raw : "";
    bool link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                      webkit_navigation_action_is_user_gesture(action);
    if (let_navigation_through(uri, new_window, link_click, open_url))
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A main-frame document that is not ours never shows, whatever led to it.
gboolean decide_response(WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    if (policy::is_app_origin(uri ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
            return decide_action(decision, false);
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            return decide_action(decision, true);
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            return decide_response(decision);
        default:
            return FALSE;
    }
}

}  // namespace

void enforce_navigation_policy(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

}  // namespace cn::host::gtk
