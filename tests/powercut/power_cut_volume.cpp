#include "power_cut_volume.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

constexpr long FuseType = 0x65735546;  // statfs's f_type of a FUSE mount

/* Waits until until() holds, ten seconds at most; whether it does. */
template <typename Condition>
bool Await(Condition until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!until()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

std::string PowerCutVolume::Mount(const std::string& live, const std::string& mountPoint, const std::string& failFlush) {
    if (geteuid() != 0) return "mounting a FUSE file system takes root";
    if (!std::filesystem::exists("/dev/fuse")) return "no /dev/fuse";
    if (server_ != 0) return "already mounted";
    std::filesystem::create_directories(live);
    std::filesystem::create_directories(mountPoint);
    live_ = live;
    mountPoint_ = mountPoint;
    failFlush_ = failFlush;
    // The server's power line: this end is closed on every exec, and the server's own is
    // left open across its exec. A socket, so that what is said after the server has gone
    // raises no SIGPIPE.
    int line[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) return std::string("socketpair: ") + std::strerror(errno);
    std::vector<std::string> arguments = {POWER_CUT_FS, live, mountPoint, "--power-line=" + std::to_string(line[0])};
    if (!failFlush.empty()) arguments.push_back("--fail-flush=" + failFlush);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t server = fork();
    if (server == 0) {
        if (fcntl(line[0], F_SETFD, 0) == 0) execv(argv[0], argv.data());
        _exit(127);
    }
    close(line[0]);
    if (server < 0) {
        close(line[1]);
        return std::string("fork: ") + std::strerror(errno);
    }
    server_ = server;
    powerLine_ = line[1];
    int status = 0;
    const bool mounted = Await([&] {
        struct statfs volume;
        return waitpid(server, &status, WNOHANG) == server ||
               (statfs(mountPoint.c_str(), &volume) == 0 && volume.f_type == FuseType);
    });
    struct statfs volume;
    if (mounted && statfs(mountPoint.c_str(), &volume) == 0 && volume.f_type == FuseType) return {};
    if (kill(server, 0) == 0) {
        kill(server, SIGKILL);
        waitpid(server, &status, 0);
    }
    server_ = 0;
    close(powerLine_);
    powerLine_ = -1;
    return "power_cut_fs did not mount " + mountPoint;
}

std::string PowerCutVolume::Unmount() {
    if (server_ == 0) return {};
    // What the killed program left running (its unpacker) lets go in a moment.
    bool unmounted = Await([this] { return umount2(mountPoint_.c_str(), 0) == 0 || errno != EBUSY; });
    if (!unmounted) unmounted = umount2(mountPoint_.c_str(), MNT_DETACH) == 0;
    // The power goes now, not when the last mount namespace holding a copy of the mount
    // lets go of it: one made meanwhile anywhere on the machine keeps the kernel's side of
    // the volume, and would keep the server, alive for as long as it lives. Said on the
    // line, not only by closing it: a child forked since may hold a copy of this end.
    // A server that has gone already (the kernel ended the volume) has closed its end.
    const char off = 0;
    if (send(powerLine_, &off, 1, MSG_NOSIGNAL) != 1 && errno != EPIPE) {
        std::fprintf(stderr, "power_cut_fs: the power line: %s\n", std::strerror(errno));
    }
    close(powerLine_);
    powerLine_ = -1;
    int status = 0;
    const pid_t server = server_;
    const bool ended = Await([&] { return waitpid(server, &status, WNOHANG) == server; });
    if (!ended) {
        kill(server, SIGKILL);
        waitpid(server, &status, 0);
    }
    server_ = 0;
    if (!unmounted) return "the volume could not be unmounted";
    if (!ended) return "power_cut_fs did not end once the power went";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "power_cut_fs did not end well";
    return {};
}

std::string PowerCutVolume::CutThePower() {
    const std::string cut = Unmount();
    if (!cut.empty()) return cut;
    return Mount(live_, mountPoint_, failFlush_);
}
