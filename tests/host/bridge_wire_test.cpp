// The bridge's message shapes, one format for both window shells: what the
// page may send, and what the page script reads back. Run on both platforms.
#include <gtest/gtest.h>

#include "main/host_events.h"
#include "policy/app_origin.h"
#include "main/bridge_wire.h"

namespace {

using namespace cn::host;

TEST(BridgeProtocol, RefusesMessagesWithoutANumericIdOrATextCommand) {
    for (const char* text : {"", "null", "[]", "\"start_vpn\"", R"({"cmd":"stop_vpn"})", R"({"id":"1","cmd":"stop_vpn"})",
                             R"({"id":1})", R"({"id":1,"cmd":5})", "{\"id\":1,"}) {
        SCOPED_TRACE(text);
        auto call = parse_bridge_call(text);
        ASSERT_FALSE(call.ok());
        EXPECT_EQ(call.error(), "invalid bridge message");
    }
}

TEST(BridgeProtocol, KeepsIdCommandAndArguments) {
    auto call = parse_bridge_call(R"({"id":7,"cmd":"ping_server","args":{"ip":"1.2.3.4","port":443}})");
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call.value().id, 7);
    EXPECT_EQ(call.value().cmd, "ping_server");
    EXPECT_EQ(call.value().args, (Json{{"ip", "1.2.3.4"}, {"port", 443}}));

    auto bare = parse_bridge_call(R"({"id":8,"cmd":"stop_vpn"})");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare.value().args, Json::object());
}

TEST(BridgeProtocol, AnswersCarryTheIdAndEitherValueOrPlainError) {
    EXPECT_EQ(Json::parse(answer_message(3, Answer(Json("VPN Started")))),
              (Json{{"id", 3}, {"ok", true}, {"value", "VPN Started"}}));
    EXPECT_EQ(Json::parse(answer_message(4, Answer(cn::Error{"Ошибка: нет ядра"}))),
              (Json{{"id", 4}, {"ok", false}, {"error", "Ошибка: нет ядра"}}));
    EXPECT_EQ(Json::parse(answer_message(5, Answer(Json(nullptr)))), (Json{{"id", 5}, {"ok", true}, {"value", nullptr}}));
}

TEST(BridgeProtocol, EventsCarryNameAndPayload) {
    Json payload{{"exitCode", 1}, {"lines", Json::array({"x"})}, {"reason", "ядро завершилось"}};
    EXPECT_EQ(Json::parse(event_message(kCoreLostEvent, payload)),
              (Json{{"event", "vpn_core_lost"}, {"payload", payload}}));
}

TEST(BridgeProtocol, EventsReachOnlyTheTopFrameOfAppContent) {
    auto script = delivery_script(event_message("e", Json{{"n", 1}}));
    EXPECT_NE(script.find("window.top === window"), std::string::npos);
    EXPECT_NE(script.find("location.origin === \"" + std::string(cn::policy::kAppOrigin) + "\""), std::string::npos);
    EXPECT_NE(script.find(R"({"event":"e","payload":{"n":1}})"), std::string::npos);
}

}  // namespace
