// Test double for the Xray core: stands in where the real core would hide
// what a test checks (its command line, exit codes, output volume, timing).
// Started as "<folder>/xray run -c <config>", it
//  - records its process id, arguments and the config file's content to the
//    file named by CN_CORE_DOUBLE_RECORD (else "core_double.record" beside
//    the config), written whole through a rename;
//  - CN_CORE_DOUBLE_SAY=<text>: prints <text> on stdout and "err:<text>" on
//    stderr, one line each;
//  - CN_CORE_DOUBLE_CHATTER=<bytes>: writes that many bytes of lines to each
//    of stdout and stderr, then creates "<record>.chattered";
//  - CN_CORE_DOUBLE_EXIT=<code>: exits at once with <code>;
//  - CN_CORE_DOUBLE_LISTEN=<port>: accepts TCP connections on 127.0.0.1;
//  - otherwise keeps running until killed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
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

void listen_forever(int port) {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    auto fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<unsigned short>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) std::exit(3);
    for (;;) {
        auto peer = accept(fd, nullptr, nullptr);
#ifdef _WIN32
        closesocket(peer);
#else
        close(peer);
#endif
    }
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path record_file = record_path(argc, argv);
    record(record_file, argc, argv);
    if (auto say = env("CN_CORE_DOUBLE_SAY"); !say.empty()) {
        std::fprintf(stdout, "%s\n", say.c_str());
        std::fprintf(stderr, "err:%s\n", say.c_str());
        std::fflush(stdout);
        std::fflush(stderr);
    }
    if (auto bytes = env("CN_CORE_DOUBLE_CHATTER"); !bytes.empty()) chatter(std::stoul(bytes), record_file);
    if (auto code = env("CN_CORE_DOUBLE_EXIT"); !code.empty()) return std::stoi(code);
    if (auto port = env("CN_CORE_DOUBLE_LISTEN"); !port.empty()) listen_forever(std::stoi(port));
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
