// The real program's WebView2 path under Wine + Xvfb, with the loader and
// runtime test double (webview2_double/) beside a copy of corvanenet.exe.
// This driver is the double's other end: it says what the page does
// (navigate, fetch, post a bridge message, ask for a window), the double
// raises the runtime's events in the program, and the driver checks what the
// host answered. The double also reports every call that the official
// metadata shows it does not expect; each is a failure here.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../windows/process_images.h"
#include "bundle/content_server.h"
#include "common/app_identity.h"
#include "main/app_requests.h"
#include "main/windows/main_window.h"
#include "platform/platform.h"
#include "platform/windows/wide_text.h"
#include "policy/app_origin.h"
#include "policy/window_grant.h"

namespace cn::bundle {
const Table& embedded_ui();
}

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using cn::platform::win::narrow;
using cn::platform::win::widen;
using Clock = std::chrono::steady_clock;

// Bounds only: a loaded machine can be slow, a healthy run never nears them.
constexpr std::chrono::seconds kBound{120};

const std::string kOrigin(cn::policy::kAppOrigin);
const std::string kLink =
    "vless://3f1c9a52-8d2e-4b7a-9c61-5e0f2d4b8a17@203.0.113.10:443?security=reality&sni=example.com"
    "&pbk=Zx1mQ0x&sid=ab12&fp=chrome&flow=xtls-rprx-vision#Test";
constexpr const char* kClosedLine = "Окно закрыто. Экстренно выключаем прокси...";

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

fs::path run_dir() { return fs::path(widen(env("CN_WV2_RUN_DIR"))); }

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = kBound) {
    auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        Sleep(20);
    }
    return true;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The core double this test's program runs, and the browser double it
// registers: other tests in the prefix run programs of the same names.
fs::path our_core() { return run_dir() / "xray.exe"; }
fs::path our_browser() { return fs::path(widen(env("CN_BROWSER_DOUBLE"))); }

// ---- the double's link ---------------------------------------------------

class Link {
public:
    Link() {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = 0;
        bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof(at));
        listen(listener_, 1);
        int size = sizeof(at);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
    }
    ~Link() {
        if (peer_ != INVALID_SOCKET) closesocket(peer_);
        closesocket(listener_);
    }
    int port() const { return port_; }

    bool accept_double() {
        if (!readable(listener_, Clock::now() + kBound)) return false;
        peer_ = accept(listener_, nullptr, nullptr);
        return peer_ != INVALID_SOCKET;
    }

    void send_line(const Json& command) {
        std::string line = command.dump() + "\n";
        ::send(peer_, line.data(), static_cast<int>(line.size()), 0);
    }

    // The first message not yet taken that `match` accepts, taken; none
    // within the bound (or the double gone).
    std::optional<Json> take(const std::function<bool(const Json&)>& match) {
        auto end = Clock::now() + kBound;
        for (std::size_t i = 0;; ++i) {
            while (i >= seen_.size()) {
                if (!receive(end)) return std::nullopt;
            }
            if (!taken_[i] && match(seen_[i])) {
                taken_[i] = true;
                return seen_[i];
            }
        }
    }
    // Every message so far, taken or not.
    const std::vector<Json>& seen() const { return seen_; }

private:
    static bool readable(SOCKET s, Clock::time_point end) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - Clock::now()).count();
        if (left <= 0) return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(s, &set);
        timeval limit{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
        return select(0, &set, nullptr, nullptr, &limit) == 1;
    }

    bool receive(Clock::time_point end) {
        if (peer_ == INVALID_SOCKET || !readable(peer_, end)) return false;
        char buffer[65536];
        int n = recv(peer_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (auto at = pending_.find('\n'); at != std::string::npos; at = pending_.find('\n')) {
            Json message = Json::parse(pending_.substr(0, at), nullptr, false);
            pending_.erase(0, at + 1);
            if (!message.is_object() || !message.contains("kind")) {
                ADD_FAILURE() << "the double sent a line that is no report";
                continue;
            }
            if (message["kind"] == "contract") ADD_FAILURE() << "the double: " << message.value("text", "");
            seen_.push_back(std::move(message));
            taken_.push_back(false);
        }
        return true;
    }

    SOCKET listener_ = INVALID_SOCKET;
    SOCKET peer_ = INVALID_SOCKET;
    int port_ = 0;
    std::string pending_;
    std::vector<Json> seen_;
    std::vector<bool> taken_;
};

// ---- the program -----------------------------------------------------------

class Program {
public:
    explicit Program(int port) {
        dir_ = fs::temp_directory_path() / ("cn-wv2-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++runs_));
        fs::create_directories(dir_);
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        auto file = [&](const char* name) {
            return CreateFileW((dir_ / name).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        HANDLE out = file("stdout"), err = file("stderr");
        SetEnvironmentVariableW(L"CN_WV2_DOUBLE_CONTROL", std::to_wstring(port).c_str());
        SetEnvironmentVariableW(L"CN_BROWSER_DOUBLE_RECORD", record().wstring().c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = err;
        std::wstring command = L"\"" + (run_dir() / "corvanenet.exe").wstring() + L"\"";
        PROCESS_INFORMATION process{};
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, run_dir().wstring().c_str(),
                                  &startup, &process) != FALSE;
        CloseHandle(out);
        CloseHandle(err);
        if (!started_) return;
        CloseHandle(process.hThread);
        process_ = process.hProcess;
    }
    ~Program() {
        if (process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
        if (process_) {
            WaitForSingleObject(process_, 120000);
            CloseHandle(process_);
        }
        cn::test::end_processes_started_from(our_core(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    bool started() const { return started_; }

    std::optional<DWORD> exit_status() {
        if (WaitForSingleObject(process_, 120000) != WAIT_OBJECT_0) return std::nullopt;
        DWORD status = 0;
        GetExitCodeProcess(process_, &status);
        return status;
    }
    std::string out() const { return read_text(dir_ / "stdout"); }
    std::string err() const { return read_text(dir_ / "stderr"); }
    fs::path record() const { return dir_ / "browser.record"; }

private:
    static inline int runs_ = 0;
    fs::path dir_;
    bool started_ = false;
    HANDLE process_ = nullptr;
};

// ---- one run of the program with its web view ---------------------------

class Session {
public:
    Session() : program_(link_.port()) {}

    // Up to the start page, loaded; false (with a failure) otherwise.
    bool start() {
        if (!program_.started()) {
            ADD_FAILURE() << "cannot start " << narrow((run_dir() / "corvanenet.exe").wstring());
            return false;
        }
        if (!link_.accept_double()) {
            ADD_FAILURE() << "the program never loaded the double; stderr: " << program_.err();
            return false;
        }
        environment_ = expect("the environment", [](const Json& m) { return m["kind"] == "environment"; });
        start_page_ = expect("the start page's document", [](const Json& m) {
            return m["kind"] == "document" && m.value("uri", "").starts_with(kOrigin);
        });
        return !environment_.is_null() && !start_page_.is_null();
    }

    Json expect(const std::string& what, const std::function<bool(const Json&)>& match) {
        auto got = link_.take(match);
        if (!got) {
            ADD_FAILURE() << "no " << what << " within the bound; the double said:\n" << said() << "stderr: " << program_.err();
            return Json();
        }
        return *got;
    }

    std::string said() const {
        std::string all;
        for (const auto& m : link_.seen()) all += m.dump().substr(0, 300) + "\n";
        return all;
    }

    Json command(Json what) {
        what["tag"] = std::to_string(++tags_);
        link_.send_line(what);
        return what;
    }

    // Posts a bridge call from `source` and answers the host's reply.
    Json call(const std::string& source, const std::string& cmd, Json args = Json::object()) {
        int id = ++ids_;
        Json message{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}, {"origin", kOrigin}, {"top", true}};
        command({{"do", "message"}, {"source", source}, {"json", message.dump()}});
        Json posted = expect("an answer to " + cmd + " from " + source, [id](const Json& m) {
            return m["kind"] == "posted" && m["message"].is_object() && m["message"].value("id", -1) == id;
        });
        return posted.is_null() ? Json::object() : posted["message"];
    }

    // What the page got for a request of its own: the double's "served" or
    // what stood in its place.
    Json fetch(const std::string& uri, int context) {
        Json sent = command({{"do", "request"}, {"uri", uri}, {"context", context}});
        return expect("an outcome of " + uri, [tag = sent["tag"]](const Json& m) { return m.value("tag", Json()) == tag; });
    }

    HWND main_window() const {
        HWND found = nullptr;
        wait_until([&] { return (found = FindWindowW(cn::host::win::kWindowClass, nullptr)) != nullptr; });
        return found;
    }

    Link& link() { return link_; }
    Program& program() { return program_; }
    const Json& environment() const { return environment_; }
    const Json& start_page() const { return start_page_; }

private:
    Link link_;
    Program program_;
    Json environment_;
    Json start_page_;
    int tags_ = 0;
    int ids_ = 0;
};

std::optional<Json> served_of(Session& s, const std::string& uri) {
    for (const auto& m : s.link().seen())
        if (m["kind"] == "served" && m["uri"] == uri) return m;
    return std::nullopt;
}

constexpr int kContextScript = 6;      // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT
constexpr int kContextStylesheet = 2;  // ..._STYLESHEET

// The first value of `attribute` after `marker` in an HTML text.
std::string attribute_after(const std::string& html, const std::string& marker, const std::string& attribute) {
    auto at = html.find(marker);
    if (at == std::string::npos) return {};
    at = html.find(attribute + "=\"", at);
    if (at == std::string::npos) return {};
    at += attribute.size() + 2;
    return html.substr(at, html.find('"', at) - at);
}

// a. The start page and what it loads, as the packed bundle has them.
TEST(WebView2Host, StartPageAndItsScriptAreServedWithTypesAndPolicy) {
    Session s;
    ASSERT_TRUE(s.start());
    // The bridge comes before the page's own scripts, in every document.
    const auto& scripts = s.start_page()["scripts"];
    ASSERT_FALSE(scripts.empty());
    EXPECT_NE(scripts[0].get<std::string>().find("window.cnHost"), std::string::npos);

    cn::bundle::ContentServer packed(cn::bundle::embedded_ui());
    auto start = served_of(s, s.start_page()["uri"]);
    ASSERT_TRUE(start);
    const std::string html = (*start)["body"];
    const std::string script = attribute_after(html, "<script type=\"module\"", "src");
    const std::string style = attribute_after(html, "rel=\"stylesheet\"", "href");
    ASSERT_FALSE(script.empty()) << html;
    ASSERT_FALSE(style.empty()) << html;

    struct Row {
        std::string uri;
        int context;
        std::string type;
        bool policy;
    };
    const Row rows[] = {
        {s.start_page()["uri"], 1, "text/html", true},
        {kOrigin + script, kContextScript, "text/javascript", false},
        {kOrigin + style, kContextStylesheet, "text/css", false},
        // A path the bundle lacks gets the start page (the app routes it).
        {kOrigin + "/profile", 1, "text/html", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        Json got = row.uri == rows[0].uri ? *start : s.fetch(row.uri, row.context);
        ASSERT_EQ(got["kind"], "served") << got.dump().substr(0, 300);
        auto want = packed.answer(cn::host::app_request_path(row.uri));
        ASSERT_TRUE(want.ok());
        EXPECT_EQ(got["status"], 200);
        const Json& headers = got["headers"];
        EXPECT_TRUE(headers.value("Content-Type", "").starts_with(row.type)) << headers.dump();
        EXPECT_EQ(headers.value("Content-Type", ""), std::string(want.value().content_type));
        if (row.policy) {
            EXPECT_FALSE(cn::bundle::embedded_ui().html_policy.empty());
            EXPECT_EQ(headers.value("Content-Security-Policy", ""), std::string(cn::bundle::embedded_ui().html_policy));
        } else {
            EXPECT_FALSE(headers.contains("Content-Security-Policy")) << headers.dump();
        }
        EXPECT_EQ(got["size"], want.value().body->size());
        EXPECT_TRUE(got["body"] == *want.value().body);
    }
    // Addresses elsewhere are not the host's to answer.
    EXPECT_EQ(s.fetch("https://example.com/app.js", kContextScript)["kind"], "unfiltered");
}

// b. The app's own page gets its answers.
TEST(WebView2Host, BridgeCallFromTheAppOriginIsAnswered) {
    Session s;
    ASSERT_TRUE(s.start());
    struct Row {
        std::string source;
        std::string cmd;
        Json value;
    };
    const Row rows[] = {
        // The shell's command, with what the runtime said of itself.
        {kOrigin + "/", "app.shell_version", s.environment()["browser_version"]},
        {kOrigin + "/profile?tab=1", "app.name", std::string(cn::app::kProductName)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source + " " + row.cmd);
        Json answer = s.call(row.source, row.cmd);
        EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
        EXPECT_EQ(answer["value"], row.value);
    }
}

// c. The same calls from any other sender: the grant's refusal. The message's
// own "origin" and "top" say app origin and top frame every time; the host
// goes by the sender the runtime names.
TEST(WebView2Host, BridgeCallFromElsewhereIsRefusedWithTheGrantsText) {
    Session s;
    ASSERT_TRUE(s.start());
    struct Row {
        std::string source;
        std::string cmd;
    };
    const Row rows[] = {
        {"https://example.com/", "app.shell_version"},
        {"http://app.localhost/", "app.shell_version"},
        {"https://app.localhost.example.com/", "app.shell_version"},
        {"https://app.localhost:8443/", "app.name"},
        {"about:blank", "app.name"},
        // The program's own commands answer the app's page only, too.
        {"https://example.com/", "vpn_status"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source + " " + row.cmd);
        Json answer = s.call(row.source, row.cmd);
        EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
        EXPECT_EQ(answer.value("error", ""), cn::policy::not_allowed_text(row.cmd));
    }
}

// ---- the user's proxy while the program runs ------------------------------

cn::platform::ProxySettings proxy_now() {
    auto live = cn::platform::read_proxy_settings();
    EXPECT_TRUE(live.ok()) << live.error();
    return live.ok() ? live.value() : cn::platform::ProxySettings{};
}

// A proxy of the user's own for the test's length, and what was there before
// put back after.
class UserProxy {
public:
    UserProxy() : before_(proxy_now()) {
        auto written = cn::platform::write_proxy_settings({{"ProxyServer", "corp.example:3128"},
                                                           {"ProxyOverride", "<local>;*.corp.example"},
                                                           {"AutoConfigURL", std::nullopt},
                                                           {"Flags", "3"}});
        EXPECT_TRUE(written.ok()) << written.error();
        own_ = proxy_now();
    }
    ~UserProxy() { (void)cn::platform::write_proxy_settings(before_); }
    const cn::platform::ProxySettings& own() const { return own_; }

private:
    cn::platform::ProxySettings before_;
    cn::platform::ProxySettings own_;
};

std::string proxy_text(const cn::platform::ProxySettings& settings) {
    std::string out;
    for (const auto& v : settings) out += v.name + "=" + v.value.value_or("(none)") + "; ";
    return out;
}

// The tunnel on, through the bridge, with the core test double as xray.exe.
void start_tunnel(Session& s) {
    Json set = s.call(kOrigin + "/", "set_settings", {{"changes", {{"close_to_tray", false}, {"tunnel_mode", "proxy"}}}});
    ASSERT_EQ(set.value("ok", false), true) << set.dump();
    Json started = s.call(kOrigin + "/", "start_vpn", {{"vlessLink", kLink}});
    ASSERT_EQ(started.value("ok", false), true) << started.dump() << "\nstderr: " << s.program().err();
    ASSERT_TRUE(cn::platform::proxy_points_at_us(proxy_now())) << proxy_text(proxy_now());
}

void kill_cores() { cn::test::end_processes_started_from(our_core(), 9); }

// d. A host event on its way to the page: the core dies under a running tunnel.
TEST(WebView2Host, HostEventReachesThePage) {
    Session s;
    ASSERT_TRUE(s.start());
    UserProxy user;
    ASSERT_NO_FATAL_FAILURE(start_tunnel(s));
    ASSERT_FALSE(cn::test::processes_started_from(our_core()).empty());
    kill_cores();
    Json event = s.expect("the core-lost event", [](const Json& m) {
        return m["kind"] == "posted" && m["message"].is_object() && m["message"].value("event", "") == "vpn_core_lost";
    });
    ASSERT_FALSE(event.is_null());
    EXPECT_EQ(event["document"], s.start_page()["uri"]);
    const Json& payload = event["message"]["payload"];
    EXPECT_TRUE(payload["reason"].is_string() && !payload["reason"].get<std::string>().empty()) << payload.dump();
    EXPECT_EQ(payload["blocked"], false);
    // Losing the core switched the user's proxy back.
    EXPECT_EQ(proxy_text(proxy_now()), proxy_text(user.own()));
}

// h. The ways the program ends under a running tunnel: the user's proxy is
// back, the core is gone, the web view closed, status 0.
TEST(WebView2Host, CloseAndEndOfSessionRestoreTheProxyAndExitZero) {
    struct Row {
        const char* name;
        std::function<void(HWND, const UserProxy&)> end;
    };
    const Row rows[] = {
        {"the window closed", [](HWND main, const UserProxy&) { PostMessageW(main, WM_CLOSE, 0, 0); }},
        {"the session ending",
         [](HWND main, const UserProxy& user) {
             DWORD_PTR may_end = 0;
             ASSERT_TRUE(SendMessageTimeoutW(main, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 120000, &may_end));
             EXPECT_EQ(may_end, TRUE) << "the program holds the session back";
             DWORD_PTR ignored = 0;
             ASSERT_TRUE(SendMessageTimeoutW(main, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 120000, &ignored));
             // The system may end the process any time after this returns.
             EXPECT_EQ(proxy_text(proxy_now()), proxy_text(user.own())) << "not restored by the end of WM_ENDSESSION";
             EXPECT_TRUE(cn::test::processes_started_from(our_core()).empty()) << "the core outlives WM_ENDSESSION";
             PostMessageW(main, WM_CLOSE, 0, 0);
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Session s;
        ASSERT_TRUE(s.start());
        UserProxy user;
        ASSERT_NO_FATAL_FAILURE(start_tunnel(s));
        HWND main = s.main_window();
        ASSERT_NE(main, nullptr);
        row.end(main, user);
        auto status = s.program().exit_status();
        ASSERT_TRUE(status.has_value()) << "the program did not end; stdout: " << s.program().out();
        EXPECT_EQ(*status, 0u) << "stderr: " << s.program().err();
        EXPECT_EQ(proxy_text(proxy_now()), proxy_text(user.own()));
        EXPECT_TRUE(cn::test::processes_started_from(our_core()).empty());
        const std::string out = s.program().out();
        EXPECT_EQ(count_of(out, kClosedLine), 1u) << out;
        EXPECT_NE(out.find(cn::platform::proxy_off_line()), std::string::npos) << out;
        EXPECT_FALSE(s.expect("the web view closed", [](const Json& m) { return m["kind"] == "controller_closed"; }).is_null());
    }
}

// ---- the user's browser --------------------------------------------------

// For the test's length the browser test double is the system's handler of
// http and https addresses: what the program hands the system to open is
// recorded (Program::record()).
class BrowserDouble {
public:
    BrowserDouble() {
        std::wstring program = widen(env("CN_BROWSER_DOUBLE"));
        for (auto& c : program)
            if (c == L'/') c = L'\\';
        const std::wstring command = L"\"" + program + L"\" \"%1\"";
        for (const wchar_t* scheme : {L"http", L"https"}) {
            std::wstring key = std::wstring(scheme) + L"\\shell\\open\\command";
            wchar_t old[2048] = {};
            DWORD size = sizeof(old);
            bool had = RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, old, &size) == ERROR_SUCCESS;
            saved_.push_back({key, had ? std::optional<std::wstring>(old) : std::nullopt});
            set(key, command);
        }
    }
    ~BrowserDouble() {
        for (const auto& [key, value] : saved_) {
            if (value)
                set(key, *value);
            else
                RegDeleteKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr);
        }
    }

    // The addresses it was given, once every copy started so far has ended.
    static std::vector<std::string> opened(const fs::path& record) {
        EXPECT_TRUE(wait_until([] { return cn::test::processes_started_from(our_browser()).empty(); }));
        std::vector<std::string> lines;
        std::istringstream text(read_text(record));
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        return lines;
    }

private:
    static void set(const std::wstring& key, const std::wstring& value) {
        LSTATUS done = RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        EXPECT_EQ(done, ERROR_SUCCESS);
    }
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// e, f, g. Where the page may go: only the app origin inside; a user's click
// on an outside link opens it outside; a script goes nowhere else; no new
// window ever opens inside.
TEST(WebView2Host, NavigationStaysOnTheAppOriginAndOutsideLinksOpenOutside) {
    BrowserDouble browser;
    Session s;
    ASSERT_TRUE(s.start());
    struct Row {
        const char* what;
        bool new_window;
        std::string uri;
        bool user;
        bool inside;   // the web view goes there itself
        bool outside;  // handed to the system's browser
    };
    const Row rows[] = {
        {"a user's click on an outside link", false, "https://example.com/news?id=7", true, false, true},
        {"a user's click on a plain http link", false, "http://example.org/", true, false, true},
        {"a script navigating away", false, "https://example.com/", false, false, false},
        {"a script navigating to a look-alike host", false, "https://app.localhost.example.com/", false, false, false},
        {"a script navigating within the app", false, kOrigin + "/profile", false, true, false},
        {"a user's click on a file address", false, "file:///C:/windows/win.ini", true, false, false},
        {"a script opening a window on the app", true, kOrigin + "/", false, false, false},
        {"a script opening a window elsewhere", true, "https://example.com/popup", false, false, false},
        {"a user's click on a link to a new window", true, "https://example.com/blank", true, false, true},
    };
    std::vector<std::string> want_opened;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Json sent = s.command({{"do", row.new_window ? "new_window" : "navigate"}, {"uri", row.uri}, {"user", row.user}});
        const std::string kind = row.new_window ? "new_window" : "navigation";
        Json got = s.expect(kind + " of " + row.uri,
                            [&](const Json& m) { return m["kind"] == kind && m.value("tag", Json()) == sent["tag"]; });
        ASSERT_FALSE(got.is_null());
        if (row.new_window) {
            EXPECT_EQ(got["handled"], true) << got.dump();
            EXPECT_EQ(got["opened_inside"], false) << got.dump();
        } else {
            EXPECT_EQ(got["cancelled"], !row.inside) << got.dump();
        }
        if (row.inside)
            EXPECT_FALSE(s.expect("the document " + row.uri, [&](const Json& m) {
                              return m["kind"] == "document" && m["uri"] == row.uri && m.value("tag", Json()) == sent["tag"];
                          }).is_null());
        if (row.outside) {
            want_opened.push_back(row.uri);
            EXPECT_TRUE(wait_until([&] { return read_text(s.program().record()).find(row.uri + "\n") != std::string::npos; }))
                << "not handed to the browser";
        }
    }
    // Everything handed out was started before the double reported its row.
    EXPECT_EQ(BrowserDouble::opened(s.program().record()), want_opened);
}

}  // namespace
