// Test double for pkexec: the real one needs a running polkit daemon and a
// person to answer its password dialog. The device test installs this copy
// setuid root; like pkexec it runs PROGRAM as root with PKEXEC_UID set to
// the caller's uid, a cleared environment and the caller's standard
// streams, but asks nobody anything.
//   pkexec_double PROGRAM [ARGS...]
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) return 127;
    const uid_t caller = ::getuid();
    if (::setresgid(0, 0, 0) != 0 || ::setgroups(0, nullptr) != 0 || ::setresuid(0, 0, 0) != 0) {
        std::perror("pkexec_double: not installed setuid root");
        return 127;
    }
    std::string uid = "PKEXEC_UID=" + std::to_string(caller);
    std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {uid.data(), path.data(), nullptr};
    ::execve(argv[1], argv + 1, envp);
    std::perror("pkexec_double: exec");
    return 127;
}
