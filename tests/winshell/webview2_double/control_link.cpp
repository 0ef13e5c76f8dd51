/*
 * Carries JSON lines between a loopback socket and the thread that called open_link. A detached
 * reader thread splits the incoming bytes into lines and queues a task for each; a message-only
 * window on the opening thread runs the queue, so that thread must pump messages. Outgoing lines
 * are written straight from whichever thread reports. open_link has to succeed before the other
 * functions are of use.
 */
#include "control_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace cn::wv2double {
namespace {

constexpr UINT kRunTasks = WM_APP + 41;

SOCKET g_socket = INVALID_SOCKET;
std::mutex g_send;
HWND g_window = nullptr;
std::mutex g_tasks_lock;
std::deque<std::function<void()>> g_tasks;

LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kRunTasks) return DefWindowProcW(hwnd, message, wparam, lparam);
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(g_tasks_lock);
            if (g_tasks.empty()) break;
            task = std::move(g_tasks.front());
            g_tasks.pop_front();
        }
        // Run without the lock, so that a task can itself call post_to_ui. One message drains the
        // whole queue, and the messages after it may find nothing left.
        task();
    }
    return 0;
}

}  // namespace

bool open_link(std::string& failure) {
    if (g_window) return true;
    const char* port = std::getenv("CN_WV2_DOUBLE_CONTROL");
    if (!port) {
        failure = "CN_WV2_DOUBLE_CONTROL is not set";
        return false;
    }
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    g_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (g_socket == INVALID_SOCKET || connect(g_socket, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        failure = "cannot reach the test driver on port " + std::string(port);
        return false;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"CnWebView2LoaderDouble";
    RegisterClassW(&wc);
    g_window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    return g_window != nullptr;
}

void report(const Json& message) {
    // Indent -1 keeps the object on one line, and invalid UTF-8 is replaced where dump would
    // otherwise throw.
    std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    // Held for the whole line, since send may take only part of it and another thread's line must
    // not land in between.
    std::lock_guard lock(g_send);
    for (std::size_t sent = 0; g_socket != INVALID_SOCKET && sent < line.size();) {
        int n = send(g_socket, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void post_to_ui(std::function<void()> task) {
    {
        std::lock_guard lock(g_tasks_lock);
        g_tasks.push_back(std::move(task));
    }
    PostMessageW(g_window, kRunTasks, 0, 0);
}

void start_commands(std::function<void(const Json&)> on_command) {
    std::thread([on_command = std::move(on_command)] {
        std::string pending;
        char buffer[4096];
        for (;;) {
            int n = recv(g_socket, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            pending.append(buffer, static_cast<std::size_t>(n));
            // TCP keeps no line boundaries: one and a half lines give one command now, and the
            // half waits in pending for the next read.
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
                Json command = Json::parse(pending.substr(0, end), nullptr, false);
                pending.erase(0, end + 1);
                post_to_ui([on_command, command] { on_command(command); });
            }
        }
    }).detach();
}

}  // namespace cn::wv2double
