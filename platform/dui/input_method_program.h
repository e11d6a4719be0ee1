#pragma once

// Whether a running process is the desktop's input-method framework (IBus, fcitx5): the program
// whose windows (the candidate list, the preedit and status windows) the candidate needs to see
// over the locked exam window. A window's name, class and title are whatever its program sets;
// what a program of the candidate's own cannot fake is the file its process runs and the files it
// has loaded: a program of the framework's, installed in the system's own folders, owned by root
// and writable by nobody else, with no code of another place mapped into it. Its environment is
// looked at first, as a cheap refusal; what counts is what the process has loaded
// (/proc/PID/maps), whatever its environment says now.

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

// Where a program of the framework's is reached on a bus, to ask whether it holds its name there.
enum class InputMethodBus {
    // The desktop's session bus (fcitx5).
    Session,
    // IBus's own bus, whose address IBus publishes (IBus's panel and its extension).
    IBus,
};

// A program of the frameworks that shows windows, as it runs on a desktop.
struct InputMethodProgram {
    // The file's name.
    const char* name;
    // How many connections to the X server it opens on a display of its own (measured with
    // Debian 12's packages: IBus 1.5.27's panel opens its toolkit's connection and, once its
    // engine is set, a second one for the keyboard; its emoji extension and fcitx5 5.0.21 one
    // each). A process that holds more has a connection of another program's.
    int x_connections;
    InputMethodBus bus;
    // The name it holds on that bus while it is the framework's.
    const char* bus_name;
};

// The programs of the input-method frameworks that show windows: IBus's panel (candidate list
// and status) and its emoji extension, and fcitx5.
const std::vector<InputMethodProgram>& InputMethodPrograms();
// The program the path runs, nothing for another program.
const InputMethodProgram* InputMethodProgramOf(const std::string& path);

// The rule for the process's program file and environment: the process runs one of those
// programs from the system's own folders (/usr/bin, /usr/lib, /usr/libexec and below), the file
// is owned by root and writable by nobody else, and its environment names no code of another
// place to load (the loader's preload, library path and audit, the toolkit's module path and
// module files, GIO's modules, a module named by its path, character set converters, fcitx5's
// add-on folders). Nothing when it holds; the reason when it does not.
std::optional<std::string> WhyNotInputMethodProgram(const ProgramFacts& facts);
bool IsInputMethodFrameworkProgram(const ProgramFacts& facts);

// Reads the facts of a running process from /proc; nothing when it is gone or not readable.
std::optional<ProgramFacts> ReadProgramFacts(pid_t pid);

// A file the process has mapped to run code from (/proc/PID/maps, 'x' in its permissions).
struct LoadedFile {
    // As maps gives it: " (deleted)" at its end when the file was removed or replaced since.
    std::string path;
    // The file at that path now: its owner and mode, and whether it is the file mapped (the same
    // device and inode as the mapping).
    uid_t owner = 0;
    mode_t mode = 0;
    bool same_file = false;
};

// Whether the loaded file is a system file: in the system's own folders, owned by root, not
// writable by group or others, still the file that was mapped (not removed, replaced or a
// memory file).
bool IsSystemFile(const LoadedFile& file);

// The files the process has mapped to run code from, each once; nothing when the process is
// gone or its maps are not readable.
std::optional<std::vector<LoadedFile>> ReadLoadedFiles(pid_t pid);

} // namespace dui
