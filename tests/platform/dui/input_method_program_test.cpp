/*
 * Checks how dui decides whether a process is one of the input method framework's own installed
 * programs, and how it reads the facts that decision needs from a live process.
 * IsInputMethodFrameworkProgram judges a ProgramFacts made of path, owner, mode and environment.
 * ReadProgramFacts fills these facts from a process id, and ReadLoadedFiles lists the files mapped
 * to run code from. IsSystemFile then judges each of those files. The live tests fork a child that
 * execs /usr/bin/sleep, poll until the exec shows, and kill and reap the child before asserting
 * anything.
 */
#include "platform/dui/input_method_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

namespace {

using dui::IsInputMethodFrameworkProgram;
using dui::ProgramFacts;

// A regular file with mode rwxr-xr-x, so only its owner may write it; every accepted row starts
// from this mode.
constexpr mode_t kInstalled = S_IFREG | 0755;

// Owner 0, mode kInstalled, and an environment of just PATH and GTK_IM_MODULE; the accepted rows
// show that these two variables do not count against a program.
ProgramFacts Installed(const char* path) {
    return ProgramFacts{path, 0, kInstalled, {"PATH=/usr/bin:/bin", "GTK_IM_MODULE=fcitx"}};
}

TEST(InputMethodProgramTest, OnlyTheFrameworksOwnInstalledProgramsAreTheInputMethod) {
    struct Case {
        const char* what;
        ProgramFacts facts;
        bool expected;
    };
    // Takes facts by value and returns the changed copy, so each row starts from a fresh
    // Installed. change is a plain function pointer, which the captureless lambdas below convert
    // to.
    auto with = [](ProgramFacts facts, void (*change)(ProgramFacts&)) {
        change(facts);
        return facts;
    };
    // The accepted rows are the framework's names under /usr/bin, /usr/libexec or /usr/lib. Each
    // rejected row changes one thing. It may change the path: outside those folders, through .. or
    // ., relative, missing, a longer name, or ending in " (deleted)". It may change the owner, a
    // group or other write bit, or the file type. Or it may add a variable naming a place to load
    // code or data from. GTK_MODULES holding bare names still passes, and so does LD_PRELOAD with
    // nothing after the '='.
    const Case table[] = {
        {"IBus's panel (candidate list, status)", Installed("/usr/libexec/ibus-ui-gtk3"), true},
        {"IBus's emoji extension", Installed("/usr/libexec/ibus-extension-gtk3"), true},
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
        // IBus's XIM bridge shows no window of its own (IBus's panel shows the candidates of the
        // programs it serves), and fcitx 4 was never measured: theirs are other programs' windows.
        {"IBus's XIM bridge", Installed("/usr/libexec/ibus-x11"), false},
        {"fcitx 4", Installed("/usr/bin/fcitx"), false},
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
        {"GIO's module folder replaced",
         with(Installed("/usr/libexec/ibus-ui-gtk3"),
              [](ProgramFacts& f) { f.environment.push_back("GIO_MODULE_DIR=/home/c/gio"); }),
         false},
        {"the image loaders' list from another place",
         with(Installed("/usr/libexec/ibus-ui-gtk3"),
              [](ProgramFacts& f) {
                  f.environment.push_back("GDK_PIXBUF_MODULE_FILE=/home/c/loaders.cache");
              }),
         false},
        {"the toolkit's input method modules' list from another place",
         with(Installed("/usr/bin/fcitx5"),
              [](ProgramFacts& f) {
                  f.environment.push_back("GTK_IM_MODULE_FILE=/home/c/immodules.cache");
              }),
         false},
        {"character set converters from another folder",
         with(Installed("/usr/bin/fcitx5"),
              [](ProgramFacts& f) { f.environment.push_back("GCONV_PATH=/home/c/gconv"); }),
         false},
    };
    // The row's text is streamed, so a failure names the row.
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
        // execve gives the child exactly one variable, so its environment can be compared whole.
        // If exec fails, the child exits with 127 and the polling below never sees /usr/bin/sleep.
        char* const envp[] = {const_cast<char*>("QS_MARK=1"), nullptr};
        ::execve("/usr/bin/sleep", argv, envp);
        ::_exit(127);
    }
    std::optional<ProgramFacts> facts;
    // Polls up to 500 times at 10 ms, about five seconds. Right after fork the child is still a
    // copy of the test, so the path is checked as well as the read itself.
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
    // Expects /usr/bin/sleep to belong to root. sleep is the system's program but not the
    // framework's, so it is still rejected.
    EXPECT_EQ(facts->owner, 0u);
    EXPECT_TRUE(S_ISREG(facts->mode));
    EXPECT_EQ(facts->environment, std::vector<std::string>{"QS_MARK=1"});
    EXPECT_FALSE(IsInputMethodFrameworkProgram(*facts));

    // The test itself: a program of a build folder.
    const auto own = dui::ReadProgramFacts(::getpid());
    ASSERT_TRUE(own);
    EXPECT_FALSE(IsInputMethodFrameworkProgram(*own));
    // Process id 0 yields no facts at all.
    EXPECT_FALSE(dui::ReadProgramFacts(0));
}

TEST(InputMethodProgramTest, TheFilesAProcessRunsCodeFromAreReadWithWhetherTheSystemOwnsThem) {
    // A program of the system's has only the system's files mapped to run code from.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
        ::execv("/usr/bin/sleep", argv);
        ::_exit(127);
    }
    std::optional<std::vector<dui::LoadedFile>> files;
    // Matches the end of each loaded path and is false while nothing has been read. "/libc.so.6"
    // matches whichever folder libc was mapped from.
    const auto has = [&](const std::string& end) {
        return files && std::any_of(files->begin(), files->end(), [&](const dui::LoadedFile& f) {
                   return f.path.size() >= end.size() &&
                          f.path.compare(f.path.size() - end.size(), end.size(), end) == 0;
               });
    };
    // The condition is checked before reading, so the first pass always reads; a failed read
    // resets files and the loop goes on.
    for (int i = 0; i < 500 && !(has("/usr/bin/sleep") && has("/libc.so.6")); ++i) {
        files = dui::ReadLoadedFiles(child);
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(has("/usr/bin/sleep") && has("/libc.so.6"));
    // Every file mapped into sleep must pass IsSystemFile, not only the two the loop waited for.
    for (const dui::LoadedFile& file : *files) {
        EXPECT_TRUE(dui::IsSystemFile(file)) << file.path;
    }

    // The test itself runs code from a file of a build folder.
    const auto own = dui::ReadLoadedFiles(::getpid());
    ASSERT_TRUE(own);
    const auto facts = dui::ReadProgramFacts(::getpid());
    ASSERT_TRUE(facts);
    // Finds the test's own program among its mapped files by the exact path ReadProgramFacts gave.
    const auto program = std::find_if(
        own->begin(), own->end(), [&](const dui::LoadedFile& f) { return f.path == facts->path; });
    ASSERT_NE(program, own->end());
    // same_file is true, so the rejection below rests on something other than a changed file.
    EXPECT_TRUE(program->same_file);
    EXPECT_FALSE(dui::IsSystemFile(*program));
    EXPECT_FALSE(dui::ReadLoadedFiles(0));
}

TEST(InputMethodProgramTest, ALoadedFileIsTheSystemsOnlyInItsFoldersOwnedByRootAndUnchanged) {
    using dui::LoadedFile;
    // Fields in order: path, owner, mode, same_file. Mode 0644 passes, so no execute bit is
    // needed. A system path fails when same_file is false or the path ends in " (deleted)". /tmp
    // and /usr/local fail even when the file is owned by root.
    const struct {
        const char* what;
        LoadedFile file;
        bool expected;
    } table[] = {
        {"a library of the system's",
         {"/usr/lib/x86_64-linux-gnu/libgtk-3.so.0.2406.32", 0, kInstalled, true},
         true},
        {"a module of the toolkit's",
         {"/usr/lib/x86_64-linux-gnu/gio/modules/libdconfsettings.so", 0, S_IFREG | 0644, true},
         true},
        {"a library in the home folder", {"/home/c/.cache/x.so", 1000, kInstalled, true}, false},
        {"a library in /tmp owned by root", {"/tmp/x.so", 0, kInstalled, true}, false},
        {"a library in /usr/local", {"/usr/local/lib/x.so", 0, kInstalled, true}, false},
        {"a memory file", {"/memfd:x (deleted)", 1000, S_IFREG | 0777, false}, false},
        {"a library removed since it was mapped",
         {"/usr/lib/x86_64-linux-gnu/libx.so (deleted)", 0, kInstalled, false},
         false},
        {"another file at the mapped path now (another mount of the process's)",
         {"/usr/lib/x86_64-linux-gnu/libx.so", 0, kInstalled, false},
         false},
        {"a library writable by its group", {"/usr/lib/x.so", 0, S_IFREG | 0775, true}, false},
        {"a library owned by the candidate", {"/usr/lib/x.so", 1000, kInstalled, true}, false},
        {"a path that climbs out", {"/usr/lib/../../home/c/x.so", 0, kInstalled, true}, false},
    };
    for (const auto& c : table) {
        // The row's text is streamed, so a failure names the row.
        EXPECT_EQ(dui::IsSystemFile(c.file), c.expected) << c.what;
    }
}

} // namespace
