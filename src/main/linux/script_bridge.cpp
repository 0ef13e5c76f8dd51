#include "script_bridge.h"

#include <memory>

#include "main/bridge_wire.h"
#include "main/linux/ui_thread.h"
#include "main/page_scripts.h"
#include "main/window_shell.h"

namespace cn::host::gtk {
namespace {

// A page call waiting for its answer. Touched and released on the window's
// thread only, and never once the window is gone.
struct PendingCall {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
};

void release_on_ui(PendingCall* call) {
    post_to_ui([call] {
        webkit_script_message_reply_unref(call->reply);
        g_object_unref(call->js);
        delete call;
    });
}

void answer_page(const PendingCall& call, const std::string& message) {
    JSCValue* value = jsc_value_new_from_json(call.js, message.c_str());
    webkit_script_message_reply_return_value(call.reply, value);
    g_object_unref(value);
}

// The calling frame as the channel's isolated world saw it; anything else is
// treated as a foreign frame.
Caller caller_of(const Json& request, const std::string& window_label) {
    Caller caller{window_label, "", false};
    if (auto origin = request.find("origin"); origin != request.end() && origin->is_string())
        caller.uri = origin->get<std::string>();
    if (auto top = request.find("top"); top != request.end() && top->is_boolean()) caller.top_frame = top->get<bool>();
    return caller;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
    const auto* target = static_cast<BridgeTarget*>(user_data);
    auto call = std::shared_ptr<PendingCall>(
        new PendingCall{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))},
        release_on_ui);
    char* text = jsc_value_to_json(message, 0);
    Json request = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    auto parsed = bridge_call_of(request);
    if (!parsed) {
        // No id to answer to: the channel's promise fails instead.
        post_to_ui([call, error = parsed.error()] {
            webkit_script_message_reply_return_error_message(call->reply, error.c_str());
        });
        return TRUE;
    }
    Reply answer = [call, id = parsed.value().id](Answer a) {
        post_to_ui([call, message = answer_message(id, a)] { answer_page(*call, message); });
    };
    target->dispatcher->dispatch(parsed.value().cmd, parsed.value().args, caller_of(request, target->window_label),
                                 std::move(answer));
    return TRUE;
}

}  // namespace

void install_script_bridge(WebKitUserContentManager* manager, BridgeTarget* target) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeName, kChannelWorld);
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kBridgeName).c_str(),
                     G_CALLBACK(on_message), target);
}

}  // namespace cn::host::gtk
