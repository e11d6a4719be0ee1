/*
 * Starts a program directly through posix_spawn in a new session, with a cleared signal mask and
 * all signal actions reset, and never waits for it.
 */
#include "platform/shell/process_spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

extern char** environ;

namespace qs::shell {

bool SpawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
    // A program that is missing or not executable is refused before any spawn is tried.
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        return false;
    }
    std::vector<std::string> texts;
    texts.push_back(program);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into texts, which must stay alive until posix_spawn returns.
    for (std::string& text : texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        return false;
    }
    // Its own session: the updater goes on when this process ends, and the signals this process
    // blocks or ignores are not handed down.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    // The full set resets every signal to its default action in the child, and the empty mask
    // blocks none.
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int result =
        posix_spawn(&pid, program.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return result == 0;
}

} // namespace qs::shell
