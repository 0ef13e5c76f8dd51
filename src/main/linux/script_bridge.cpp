#include "script_bridge.h"

#include <memory>

#include "main/window_shell.h"

namespace cn::host::gtk {
namespace {

// A page call waiting for its answer. Released on the window's thread only.
struct PendingCall {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
};

void release_on_main(PendingCall* call) {
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<PendingCall*>(data);
            webkit_script_message_reply_unref(c->reply);
            g_object_unref(c->js);
            delete c;
            return G_SOURCE_REMOVE;
        },
        call);
}

struct Delivery {
    std::shared_ptr<PendingCall> call;
    Answer answer;
};

gboolean deliver(gpointer data) {
    std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
    if (d->answer.ok()) {
        auto text = d->answer.value().dump(-1, ' ', false, Json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_from_json(d->call->js, text.c_str());
        webkit_script_message_reply_return_value(d->call->reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(d->call->reply, d->answer.error().c_str());
    }
    return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer user_data) {
    const auto* target = static_cast<BridgeTarget*>(user_data);
    auto call = std::shared_ptr<PendingCall>(
        new PendingCall{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))},
        release_on_main);
    Reply answer = [call](Answer a) { g_main_context_invoke(nullptr, deliver, new Delivery{call, std::move(a)}); };

    char* text = jsc_value_to_json(message, 0);
    Json request = Json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        answer(Error{"invalid bridge message"});
        return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(target->view);
    Caller caller{target->window_label, uri ? uri : ""};
    target->dispatcher->dispatch(request["cmd"].get<std::string>(), request.value("args", Json(nullptr)), caller,
                                 std::move(answer));
    return TRUE;
}

}  // namespace

void install_script_bridge(WebKitUserContentManager* manager, BridgeTarget* target) {
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeName, nullptr);
    g_signal_connect(manager, (std::string("script-message-with-reply-received::") + kBridgeName).c_str(),
                     G_CALLBACK(on_message), target);
}

}  // namespace cn::host::gtk
