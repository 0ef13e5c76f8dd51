// Test double for the Xray core: stands in where the real core would hide
// what a test checks (its command line, exit codes, output volume, timing,
// failures on demand). Started as "<folder>/xray run -c <config>", it
//  - takes its settings below from its environment or, since the host starts
//    the core with an empty environment, from "core_double.env" beside the
//    config (beside itself when started without -c): NAME=value lines;
//  - records its process id, arguments and the config file's content to the
//    file named by CN_CORE_DOUBLE_RECORD (else "core_double.record" beside
//    the config), written whole through a rename;
//  - CN_CORE_DOUBLE_SAY=<text>: prints <text> on stdout, then "err:<text>"
//    on stderr, one line each;
//  - CN_CORE_DOUBLE_CHATTER=<bytes>: writes that many bytes of lines to each
//    of stdout and stderr, then creates "<record>.chattered";
//  - CN_CORE_DOUBLE_EXIT=<code>: exits with <code>, at once, or with
//    CN_CORE_DOUBLE_EXIT_AFTER=<ms> that long after starting (serving its
//    port meanwhile);
//  - serves SOCKS5 like the core: on the port of the config's inbound
//    ("listen":"127.0.0.1","port":N), or on CN_CORE_DOUBLE_LISTEN=<port>;
//    CN_CORE_DOUBLE_LISTEN=none never listens. It answers the greeting
//    05 01 00 with 05 00 and refuses CONNECT (05 05). With
//    CN_CORE_DOUBLE_LISTEN_AFTER=<ms> it binds that long after starting;
//  - when the port is held by another process, prints the core's kind of
//    line, "listen tcp 127.0.0.1:<port>: bind: address already in use", on
//    stderr and exits with 23, as the core does;
//  - CN_CORE_DOUBLE_STDIN_REPORT=1: creates "<record>.stdin-closed" once its
//    standard input has reached its end (the host dropped its handle);
//  - otherwise keeps running until killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <process.h>
#include <winsock2.h>
#define getpid _getpid
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The settings file's NAME=value lines, read once in main().
std::map<std::string, std::string> settings_file;

void read_settings(int argc, char** argv) {
    fs::path folder = fs::path(argv[0]).parent_path();
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-c") folder = fs::path(argv[i + 1]).parent_path();
    std::istringstream lines(read_file(folder / "core_double.env"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto eq = line.find('='); eq != std::string::npos) settings_file[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string env(const char* name) {
    if (const char* value = std::getenv(name)) return value;
    auto it = settings_file.find(name);
    return it == settings_file.end() ? "" : it->second;
}

fs::path record_path(int argc, char** argv) {
    if (auto named = env("CN_CORE_DOUBLE_RECORD"); !named.empty()) return named;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "-c") return fs::path(argv[i + 1]).parent_path() / "core_double.record";
    return "core_double.record";
}

void record(const fs::path& path, int argc, char** argv) {
    std::ostringstream text;
    text << "pid=" << getpid() << "\n";
    std::string config;
    for (int i = 1; i < argc; ++i) {
        text << "arg=" << argv[i] << "\n";
        if (std::string(argv[i - 1]) == "-c") config = read_file(argv[i]);
    }
    text << "config=" << config;
    fs::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text.str();
    }
    std::error_code ec;
    fs::rename(partial, path, ec);
}

void chatter(std::size_t bytes, const fs::path& record_file) {
    const std::string line(99, 'x');
    for (std::size_t sent = 0; sent < bytes; sent += line.size() + 1) {
        std::fprintf(stdout, "%s\n", line.c_str());
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    fs::path done = record_file;
    done += ".chattered";
    std::ofstream(done) << "done";
}

#ifdef _WIN32
using Socket = SOCKET;
void close_socket(Socket s) { closesocket(s); }
#else
using Socket = int;
void close_socket(Socket s) { close(s); }
#endif

// The inbound port of a config written by the host, or 0.
int config_port(int argc, char** argv) {
    const std::string marker = "\"listen\":\"127.0.0.1\",\"port\":";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) != "-c") continue;
        auto config = read_file(argv[i + 1]);
        auto at = config.find(marker);
        if (at == std::string::npos) return 0;
        return std::atoi(config.c_str() + at + marker.size());
    }
    return 0;
}

void after_ms(const std::string& ms) {
    if (!ms.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(ms)));
}

// Greeting, then a refused CONNECT; anything else closes the connection.
void serve_socks(Socket peer) {
    unsigned char greeting[3];
    if (recv(peer, reinterpret_cast<char*>(greeting), 3, MSG_WAITALL) == 3 && greeting[0] == 5) {
        const unsigned char choice[] = {5, 0};
        send(peer, reinterpret_cast<const char*>(choice), 2, 0);
        unsigned char request[4];
        if (recv(peer, reinterpret_cast<char*>(request), 4, MSG_WAITALL) == 4) {
            const unsigned char refused[] = {5, 5, 0, 1, 0, 0, 0, 0, 0, 0};
            send(peer, reinterpret_cast<const char*>(refused), sizeof refused, 0);
        }
    }
    close_socket(peer);
}

void serve_forever(int port) {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    Socket fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
#ifdef _WIN32
    // Without it Windows lets a second program bind the same port.
    BOOL exclusive = TRUE;
    setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
#else
    // As the core (Go) does: old connections in TIME_WAIT do not block a restart.
    int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
#endif
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
        std::fprintf(stderr, "listen tcp 127.0.0.1:%d: bind: address already in use\n", port);
        std::fflush(stderr);
        std::exit(23);
    }
    for (;;) {
        Socket peer = accept(fd, nullptr, nullptr);
        std::thread(serve_socks, peer).detach();
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = std::chrono::steady_clock::now();
    read_settings(argc, argv);
    const fs::path record_file = record_path(argc, argv);
    record(record_file, argc, argv);
    if (auto say = env("CN_CORE_DOUBLE_SAY"); !say.empty()) {
        std::fprintf(stdout, "%s\n", say.c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "err:%s\n", say.c_str());
        std::fflush(stderr);
    }
    if (auto bytes = env("CN_CORE_DOUBLE_CHATTER"); !bytes.empty()) chatter(std::stoul(bytes), record_file);
    if (!env("CN_CORE_DOUBLE_STDIN_REPORT").empty()) {
        std::thread([record_file] {
            char buffer[256];
            while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
            }
            fs::path closed = record_file;
            closed += ".stdin-closed";
            std::ofstream(closed) << "closed";
        }).detach();
    }
    auto code = env("CN_CORE_DOUBLE_EXIT");
    auto exit_after = env("CN_CORE_DOUBLE_EXIT_AFTER");
    if (!code.empty() && exit_after.empty()) return std::stoi(code);
    if (!code.empty()) {
        std::thread([started, ms = std::stoi(exit_after), status = std::stoi(code)] {
            std::this_thread::sleep_until(started + std::chrono::milliseconds(ms));
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(status);
        }).detach();
    }
    auto listen_on = env("CN_CORE_DOUBLE_LISTEN");
    int port = listen_on.empty() ? config_port(argc, argv) : (listen_on == "none" ? 0 : std::stoi(listen_on));
    after_ms(env("CN_CORE_DOUBLE_LISTEN_AFTER"));
    if (port > 0) serve_forever(port);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
