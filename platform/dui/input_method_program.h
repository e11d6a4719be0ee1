#pragma once

// Whether a running process is the desktop's input-method framework (IBus, fcitx5): the program
// whose windows (the candidate list, the preedit and status windows) the candidate needs to see
// over the locked exam window. A window's name, class and title are whatever its program sets;
// what a program of the candidate's own cannot fake is the file its process runs: a program of
// the framework's, installed in the system's own folders, owned by root and writable by nobody
// else, with nothing of the candidate's loaded into it through the loader or the toolkit.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace dui {

// What the system says about a process's program file.
struct ProgramFacts {
    // The file the process runs (the target of /proc/PID/exe; " (deleted)" at its end when the
    // file was removed or replaced since).
    std::string path;
    // The file's owner and mode (st_uid, st_mode) as it is now.
    uid_t owner = 0;
    mode_t mode = 0;
    // The process's environment entries ("NAME=value").
    std::vector<std::string> environment;
};

// The programs of the input-method frameworks that show windows: IBus's panel (candidate list
// and status), its XIM bridge and its emoji and Unicode picker, and fcitx5.
const std::vector<std::string>& InputMethodFrameworkPrograms();

// The rule: the process runs one of those programs from the system's own folders (/usr/bin,
// /usr/lib, /usr/libexec and below), the file is owned by root and writable by nobody else, and
// its environment loads no code of another place into it (the loader's preload, library path and
// audit, the toolkit's module path, a module named by its path, fcitx5's add-on folders).
bool IsInputMethodFrameworkProgram(const ProgramFacts& facts);

// Reads the facts of a running process from /proc; nothing when it is gone or not readable.
std::optional<ProgramFacts> ReadProgramFacts(pid_t pid);

} // namespace dui
