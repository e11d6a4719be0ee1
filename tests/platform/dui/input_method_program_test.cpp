#include "platform/dui/input_method_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace {

using dui::IsInputMethodFrameworkProgram;
using dui::ProgramFacts;

constexpr mode_t kInstalled = S_IFREG | 0755;

ProgramFacts Installed(const char* path) {
    return ProgramFacts{path, 0, kInstalled, {"PATH=/usr/bin:/bin", "GTK_IM_MODULE=fcitx"}};
}

TEST(InputMethodProgramTest, OnlyTheFrameworksOwnInstalledProgramsAreTheInputMethod) {
    struct Case {
        const char* what;
        ProgramFacts facts;
        bool expected;
    };
    auto with = [](ProgramFacts facts, void (*change)(ProgramFacts&)) {
        change(facts);
        return facts;
    };
    const Case table[] = {
        {"IBus's panel (candidate list, status)", Installed("/usr/libexec/ibus-ui-gtk3"), true},
        {"IBus's XIM bridge", Installed("/usr/libexec/ibus-x11"), true},
        {"IBus's emoji picker", Installed("/usr/libexec/ibus-extension-gtk3"), true},
        {"fcitx5", Installed("/usr/bin/fcitx5"), true},
        {"a framework program below /usr/lib",
         Installed("/usr/lib/x86_64-linux-gnu/ibus/ibus-ui-gtk3"), true},
        {"a module list of names only",
         with(Installed("/usr/bin/fcitx5"),
              [](ProgramFacts& f) { f.environment.push_back("GTK_MODULES=canberra-gtk-module"); }),
         true},
        {"a loader variable set empty",
         with(Installed("/usr/bin/fcitx5"),
              [](ProgramFacts& f) { f.environment.push_back("LD_PRELOAD="); }),
         true},
        // Names a program of the candidate's can take.
        {"the candidate's program named fcitx5 in the home folder",
         with(Installed("/home/candidate/bin/fcitx5"), [](ProgramFacts& f) { f.owner = 1000; }),
         false},
        {"the candidate's program named fcitx in /tmp", Installed("/tmp/fcitx"), false},
        {"a copy in a folder that only looks like the system's", Installed("/usr/local/bin/fcitx5"),
         false},
        {"a path that climbs out of a system folder",
         Installed("/usr/bin/../../home/candidate/fcitx5"), false},
        {"a path through a dot folder", Installed("/usr/bin/./fcitx5"), false},
        {"another program of the system's", Installed("/usr/bin/xterm"), false},
        {"IBus's daemon, which shows no window (a panel of another program may be named to it)",
         Installed("/usr/bin/ibus-daemon"), false},
        {"a name that starts like the framework's", Installed("/usr/bin/fcitx5-remote"), false},
        {"the file was replaced since it started", Installed("/usr/bin/fcitx5 (deleted)"), false},
        {"a relative path", Installed("usr/bin/fcitx5"), false},
        {"no path", Installed(""), false},
        {"owned by the candidate",
         with(Installed("/usr/bin/fcitx5"), [](ProgramFacts& f) { f.owner = 1000; }), false},
        {"writable by its group",
         with(Installed("/usr/bin/fcitx5"), [](ProgramFacts& f) { f.mode = S_IFREG | 0775; }),
         false},
        {"writable by everybody",
         with(Installed("/usr/libexec/ibus-ui-gtk3"),
              [](ProgramFacts& f) { f.mode = S_IFREG | 0757; }),
         false},
        {"not a plain file",
         with(Installed("/usr/bin/fcitx5"), [](ProgramFacts& f) { f.mode = S_IFDIR | 0755; }),
         false},
        // Code of another place loaded into the framework's own program.
        {"a preloaded library",
         with(Installed("/usr/bin/fcitx5"),
              [](ProgramFacts& f) { f.environment.push_back("LD_PRELOAD=/tmp/x.so"); }),
         false},
        {"a library path",
         with(Installed("/usr/libexec/ibus-ui-gtk3"),
              [](ProgramFacts& f) { f.environment.push_back("LD_LIBRARY_PATH=/home/c/lib"); }),
         false},
        {"a loader audit library",
         with(Installed("/usr/bin/fcitx5"),
              [](ProgramFacts& f) { f.environment.push_back("LD_AUDIT=/tmp/a.so"); }),
         false},
        {"fcitx5's add-ons from another folder",
         with(Installed("/usr/bin/fcitx5"),
              [](ProgramFacts& f) { f.environment.push_back("FCITX_ADDON_DIRS=/home/c/addons"); }),
         false},
        {"the toolkit's modules from another folder",
         with(Installed("/usr/libexec/ibus-ui-gtk3"),
              [](ProgramFacts& f) { f.environment.push_back("GTK_PATH=/home/c/gtk"); }),
         false},
        {"a toolkit module named by its path",
         with(Installed("/usr/libexec/ibus-ui-gtk3"),
              [](ProgramFacts& f) { f.environment.push_back("GTK_MODULES=/home/c/m.so"); }),
         false},
        {"GIO modules from another folder",
         with(Installed("/usr/libexec/ibus-ui-gtk3"),
              [](ProgramFacts& f) { f.environment.push_back("GIO_EXTRA_MODULES=/home/c/gio"); }),
         false},
    };
    for (const Case& c : table) {
        EXPECT_EQ(IsInputMethodFrameworkProgram(c.facts), c.expected) << c.what;
    }
}

TEST(InputMethodProgramTest, TheFactsOfARunningProcessAreReadFromTheSystem) {
    // A program of the system's own (not the framework's), started with a variable of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        char* const envp[] = {const_cast<char*>("QS_MARK=1"), nullptr};
        ::execve("/usr/bin/sleep", argv, envp);
        ::_exit(127);
    }
    std::optional<ProgramFacts> facts;
    for (int i = 0; i < 500; ++i) {
        facts = dui::ReadProgramFacts(child);
        // (Read while the new program is being set up, the environment may still be empty.)
        if (facts && facts->path == "/usr/bin/sleep" && !facts->environment.empty()) {
            break;
        }
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->path, "/usr/bin/sleep");
    EXPECT_EQ(facts->owner, 0u);
    EXPECT_TRUE(S_ISREG(facts->mode));
    EXPECT_EQ(facts->environment, std::vector<std::string>{"QS_MARK=1"});
    EXPECT_FALSE(IsInputMethodFrameworkProgram(*facts));

    // The test itself: a program of a build folder.
    const auto own = dui::ReadProgramFacts(::getpid());
    ASSERT_TRUE(own);
    EXPECT_FALSE(IsInputMethodFrameworkProgram(*own));
    EXPECT_FALSE(dui::ReadProgramFacts(0));
}

} // namespace
