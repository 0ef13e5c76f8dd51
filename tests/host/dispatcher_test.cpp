// Dispatch, window grant and argument checks, without a window.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "policy/app_origin.h"
#include "policy/open_url_scope.h"
#include "policy/window_grant.h"
#include "main/app_commands.h"
#include "main/dispatcher.h"
#include "main/navigation_decision.h"
#include "main/open_url_command.h"

namespace {

using cn::host::Answer;
using cn::host::ArgSpec;
using cn::host::ArgType;
using cn::host::Caller;
using cn::host::Dispatcher;
using cn::host::Json;

const Caller kApp{"main", "app://localhost/locations"};

struct Fixture {
    Dispatcher dispatcher;
    std::vector<std::string> ran;     // bodies that ran, by command
    std::vector<std::string> opened;  // addresses handed to the launcher
    std::optional<std::string> launch_failure;

    Fixture() {
        // Stand-ins for the tunnel bodies: these tests pin down routing and
        // refusal, not what the bodies do (the command table test runs those).
        static const ArgSpec kStart[] = {{"vlessLink", ArgType::string}};
        static const ArgSpec kPing[] = {{"ip", ArgType::string}, {"port", ArgType::u16}};
        dispatcher.add_own("start_vpn", {std::begin(kStart), std::end(kStart)}, body("start_vpn", "VPN Started"));
        dispatcher.add_own("stop_vpn", {}, body("stop_vpn", "Already stopped"));
        dispatcher.add_own("ping_server", {std::begin(kPing), std::end(kPing)}, body("ping_server", 7));
        cn::host::add_app_commands(dispatcher, "2.50.6");
        cn::host::add_refused_shell_commands(dispatcher);
        dispatcher.add_shell("window.inner_size", {}, body("window.inner_size", Json{{"width", 350}, {"height", 650}}));
        cn::host::add_open_url_command(dispatcher, [this](const std::string& url, const std::optional<std::string>&)
                                                       -> cn::Result<std::monostate> {
            if (launch_failure) return cn::Error{*launch_failure};
            opened.push_back(url);
            return std::monostate{};
        });
    }

    cn::host::Handler body(std::string name, Json value) {
        return [this, name, value](const Json&, cn::host::Reply reply) {
            ran.push_back(name);
            reply(value);
        };
    }

    Answer call(const std::string& name, const Json& args = Json::object(), const Caller& caller = kApp) {
        std::optional<Answer> answer;
        dispatcher.dispatch(name, args, caller, [&](Answer a) { answer.emplace(std::move(a)); });
        EXPECT_TRUE(answer.has_value()) << name << " never answered";
        return answer.value_or(Answer(cn::Error{"<no answer>"}));
    }
};

std::string error_of(const Answer& a) { return a.ok() ? "<ok " + a.value().dump() + ">" : a.error(); }

TEST(Dispatcher, OwnCommandsRunWithoutTheGrant) {
    Fixture f;
    EXPECT_EQ(f.call("start_vpn", {{"vlessLink", "vless://x@h:443"}}).value(), "VPN Started");
    EXPECT_EQ(f.call("stop_vpn").value(), "Already stopped");
    EXPECT_EQ(f.call("stop_vpn", nullptr).value(), "Already stopped");
    EXPECT_EQ(f.call("ping_server", {{"ip", "127.0.0.1"}, {"port", 443}}).value(), 7);
    EXPECT_EQ(f.ran, (std::vector<std::string>{"start_vpn", "stop_vpn", "stop_vpn", "ping_server"}));
}

TEST(Dispatcher, GrantedShellCommandsAnswer) {
    Fixture f;
    EXPECT_EQ(f.call("app.version").value(), "0.1.0");
    EXPECT_EQ(f.call("app.name").value(), "CorvaneNet");
    EXPECT_EQ(f.call("app.identifier").value(), "net.corvane.desktop");
    EXPECT_EQ(f.call("window.inner_size").value(), (Json{{"width", 350}, {"height", 650}}));
}

TEST(Dispatcher, RefusesShellCommandsOutsideTheGrant) {
    Fixture f;
    for (const char* name : {"window.set_size", "window.set_position", "window.set_title", "window.close",
                             "window.minimize", "shell.spawn", "shell.execute", "shell.kill"}) {
        EXPECT_EQ(error_of(f.call(name, {{"width", 1}})), std::string("Command ") + name + " not allowed by ACL");
    }
    EXPECT_EQ(error_of(f.call("window.teleport")), "Command window.teleport not found");
    EXPECT_EQ(error_of(f.call("")), "Command  not found");
    EXPECT_TRUE(f.ran.empty());
}

TEST(Dispatcher, RefusesCallsFromContentOutsideTheAppOrigin) {
    Fixture f;
    for (const char* uri : {"https://example.com/", "app://evil/", "app://localhost.evil.com/", "about:blank", ""}) {
        Caller foreign{"main", uri};
        EXPECT_EQ(error_of(f.call("app.version", {}, foreign)), "Command app.version not allowed by ACL") << uri;
        EXPECT_EQ(error_of(f.call("stop_vpn", {}, foreign)), "Command stop_vpn not allowed by ACL") << uri;
    }
    Caller other_window{"settings", "app://localhost/"};
    EXPECT_EQ(error_of(f.call("window.inner_size", {}, other_window)), "Command window.inner_size not allowed by ACL");
    // A frame inside the app's page, even one of the app's own origin.
    for (const char* uri : {"app://localhost", "null", "http://127.0.0.1:8080"}) {
        Caller framed{"main", uri, false};
        EXPECT_EQ(error_of(f.call("start_vpn", {{"vlessLink", "vless://x@h:443"}}, framed)),
                  "Command start_vpn not allowed by ACL") << uri;
        EXPECT_EQ(error_of(f.call("app.version", {}, framed)), "Command app.version not allowed by ACL") << uri;
    }
    EXPECT_TRUE(f.ran.empty());
    EXPECT_EQ(f.call("app.version", {}, {"main", "app://localhost"}).value(), "0.1.0");
}

struct ArgCase {
    const char* command;
    Json args;
    const char* error;
};

TEST(Dispatcher, RefusesMissingOrIllTypedArgumentsBeforeTheBody) {
    const ArgCase cases[] = {
        {"start_vpn", Json::object(), "invalid args `vlessLink` for command `start_vpn`: missing required key `vlessLink`"},
        {"start_vpn", {{"vlessLink", nullptr}}, "invalid args `vlessLink` for command `start_vpn`: missing required key `vlessLink`"},
        {"start_vpn", {{"vless_link", "vless://x"}}, "invalid args `vlessLink` for command `start_vpn`: missing required key `vlessLink`"},
        {"start_vpn", {{"vlessLink", 5}}, "invalid args `vlessLink` for command `start_vpn`: expected a string, got 5"},
        {"ping_server", {{"port", 443}}, "invalid args `ip` for command `ping_server`: missing required key `ip`"},
        {"ping_server", {{"ip", "1.2.3.4"}}, "invalid args `port` for command `ping_server`: missing required key `port`"},
        {"ping_server", {{"ip", "1.2.3.4"}, {"port", 70000}}, "invalid args `port` for command `ping_server`: expected an integer from 0 to 65535, got 70000"},
        {"ping_server", {{"ip", "1.2.3.4"}, {"port", 65536}}, "invalid args `port` for command `ping_server`: expected an integer from 0 to 65535, got 65536"},
        {"ping_server", {{"ip", "1.2.3.4"}, {"port", -1}}, "invalid args `port` for command `ping_server`: expected an integer from 0 to 65535, got -1"},
        {"ping_server", {{"ip", "1.2.3.4"}, {"port", 1.5}}, "invalid args `port` for command `ping_server`: expected an integer from 0 to 65535, got 1.5"},
        {"ping_server", {{"ip", "1.2.3.4"}, {"port", "443"}}, "invalid args `port` for command `ping_server`: expected an integer from 0 to 65535, got \"443\""},
        {"ping_server", {{"ip", 1234}, {"port", 443}}, "invalid args `ip` for command `ping_server`: expected a string, got 1234"},
        {"ping_server", Json::array({"1.2.3.4", 443}), "invalid args for command `ping_server`: expected an object, got [\"1.2.3.4\",443]"},
        {"opener.open_url", Json::object(), "invalid args `url` for command `opener.open_url`: missing required key `url`"},
        {"opener.open_url", {{"url", "https://x"}, {"with", 3}}, "invalid args `with` for command `opener.open_url`: expected a string, got 3"},
    };
    Fixture f;
    for (const auto& c : cases) EXPECT_EQ(error_of(f.call(c.command, c.args)), c.error) << c.args.dump();
    EXPECT_TRUE(f.ran.empty());
    EXPECT_TRUE(f.opened.empty());
    // The edges of the port range pass.
    EXPECT_TRUE(f.call("ping_server", {{"ip", "h"}, {"port", 0}}).ok());
    EXPECT_TRUE(f.call("ping_server", {{"ip", "h"}, {"port", 65535}}).ok());
}

TEST(OpenUrl, OpensOnlyAddressesInScope) {
    Fixture f;
    for (const char* url : {"https://corvane.net/", "http://127.0.0.1:8787/", "mailto:help@corvane.net", "tel:+100"})
        EXPECT_TRUE(f.call("opener.open_url", {{"url", url}}).ok()) << url;
    EXPECT_EQ(f.opened.size(), 4u);
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "HTTPS://corvane.net/", "ftp://x",
                            "https:/x", " https://x", "app://localhost/", "",
                            "mailto:help@corvane.net?attach=/etc/passwd", "mailto:help@corvane.net?body=x",
                            "mailto:?to=help@corvane.net"}) {
        EXPECT_EQ(error_of(f.call("opener.open_url", {{"url", url}})), std::string("Not allowed to open url ") + url);
    }
    EXPECT_EQ(f.opened.size(), 4u);
    f.launch_failure = "Operation not supported";
    EXPECT_EQ(error_of(f.call("opener.open_url", {{"url", "https://x/"}, {"with", "firefox"}})), "Operation not supported");
}

TEST(Grant, GlobMatchesAsWritten) {
    using cn::policy::glob_match;
    EXPECT_TRUE(glob_match("https://*", "https://"));
    EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
    EXPECT_TRUE(glob_match("a?c", "abc"));
    EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
    EXPECT_FALSE(glob_match("mailto:*", "MAILTO:x"));
    EXPECT_TRUE(glob_match("*", ""));
}

}  // namespace

namespace {

using cn::host::Navigation;

struct NavigationCase {
    const char* uri;
    bool new_window;
    bool user_link_click;
    Navigation expected;
};

TEST(Navigation, StaysOnTheAppOriginAndOpensUserLinksOutside) {
    const NavigationCase cases[] = {
        {"app://localhost/", false, false, Navigation::allow},
        {"app://localhost/locations", false, true, Navigation::allow},
        {"app://localhost", false, false, Navigation::allow},
        {"about:blank", false, false, Navigation::allow},
        {"about:srcdoc", false, false, Navigation::allow},
        // Away from the app: only a user's click in the opener's scope leaves,
        // and then outside the window.
        {"https://corvane.net/help", false, true, Navigation::open_outside},
        {"mailto:help@corvane.net", false, true, Navigation::open_outside},
        {"https://corvane.net/help", false, false, Navigation::refuse},
        {"http://127.0.0.1:8080/", false, false, Navigation::refuse},
        {"app://localhost.evil.com/", false, true, Navigation::refuse},
        {"app://evil/", false, false, Navigation::refuse},
        {"data:text/html,<p>x", false, false, Navigation::refuse},
        {"data:text/html,<p>x", false, true, Navigation::refuse},
        {"blob:app://localhost/5f0e", false, false, Navigation::refuse},
        {"file:///etc/passwd", false, true, Navigation::refuse},
        {"javascript:alert(1)", false, true, Navigation::refuse},
        {"mailto:help@corvane.net?attach=/etc/passwd", false, true, Navigation::refuse},
        {"about:config", false, false, Navigation::refuse},
        // New windows never open inside, not even for the app's own pages.
        {"app://localhost/about", true, false, Navigation::refuse},
        {"app://localhost/about", true, true, Navigation::refuse},
        {"https://corvane.net/", true, false, Navigation::refuse},
        {"https://corvane.net/", true, true, Navigation::open_outside},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cn::host::decide_navigation(c.uri, c.new_window, c.user_link_click), c.expected)
            << c.uri << " new_window=" << c.new_window << " click=" << c.user_link_click;
}

}  // namespace

namespace {

// What the shells act on: only an address that opens outside reaches the
// launcher, and the web view goes only where the rule allows.
struct SettleCase {
    std::string uri;
    bool new_window;
    bool user_link_click;
    bool through;
    bool launched;
};

TEST(Navigation, OnlyAnOutsideDecisionReachesTheLauncher) {
    const std::string app(cn::policy::kAppOrigin);
    const SettleCase cases[] = {
        {app + "/about", false, false, true, false},
        {"about:blank", false, false, true, false},
        {"https://corvane.net/help", false, true, false, true},
        {"https://corvane.net/help", false, false, false, false},
        {"https://corvane.net/help", true, true, false, true},
        {"file:///etc/passwd", false, true, false, false},
        {app + "/about", true, true, false, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> opened;
        cn::host::UrlLauncher launcher = [&](const std::string& url, const std::optional<std::string>&)
            -> cn::Result<std::monostate> {
            opened.push_back(url);
            return cn::Error{"no browser here"};  // a failure changes nothing
        };
        EXPECT_EQ(cn::host::let_navigation_through(c.uri, c.new_window, c.user_link_click, launcher), c.through)
            << c.uri;
        EXPECT_EQ(opened, c.launched ? std::vector<std::string>{c.uri} : std::vector<std::string>{}) << c.uri;
    }
}

}  // namespace
