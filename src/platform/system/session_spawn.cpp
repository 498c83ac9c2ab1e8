// Starting a program in a session of its own with posix_spawn, on every POSIX system the
// program is built for: no copy of this process is made, which for a large program with
// many threads (AppKit's) is slow and unsafe, and an exec that fails is reported.
#include <signal.h>
#include <spawn.h>

#include <cerrno>

#include "platform/processes.h"

pid_t SpawnInNewSession(const std::string& path, char* const argv[], char* const envp[], const std::string& folder) {
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    int error = posix_spawnattr_init(&attributes);
    if (error != 0) {
        errno = error;
        return -1;
    }
    error = posix_spawn_file_actions_init(&actions);
    if (error != 0) {
        posix_spawnattr_destroy(&attributes);
        errno = error;
        return -1;
    }
    // Signals as a fresh program expects them: an ignored SIGPIPE or SIGCHLD, a blocked
    // signal of ours would otherwise pass through exec.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    int flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // Each step's error number, the first that fails kept: the caller is told why.
    const auto step = [&error](int result) {
        if (error == 0) error = result;
    };
    step(posix_spawnattr_setsigdefault(&attributes, &all));
    step(posix_spawnattr_setsigmask(&attributes, &none));
    // No descriptor of ours from 3 up, whatever a library opened without close-on-exec.
#ifdef __APPLE__
    // Every descriptor that no action names is closed: the standard three are named.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    for (int standard = 0; standard <= 2; ++standard) {
        step(posix_spawn_file_actions_addinherit_np(&actions, standard));
    }
#else
    step(posix_spawn_file_actions_addclosefrom_np(&actions, 3));
#endif
    step(posix_spawnattr_setflags(&attributes, static_cast<short>(flags)));
    if (!folder.empty()) step(posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()));
    pid_t child = -1;
    if (error == 0) step(posix_spawn(&child, path.c_str(), &actions, &attributes, argv, envp));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error == 0) return child;
    errno = error;
    return -1;
}
