#pragma once

// Which windows of other programs the front keeper spares: the input method's candidate list,
// preedit and status windows stay over the window, and only those (input_method_window_rules.h
// says when a window is one). Every other program's window is kept off it.
//
// The keeper looks often (at every window event, and every second), so what is known of a
// process is kept: it is judged again when its connections to the X server change in number,
// when the code it has mapped changes, or when it is another process of the same id. A window
// refused once stays refused for as long as it exists, even if its process passes later: a
// window that stood as another program's is never raised over the exam. The first time a window
// of an input method's program is spared or refused, a line says so (its program, process, size
// and place, and why it was refused; a refused window's id too, as the keeper's lines about other
// programs' windows give it).

#include "platform/dui/input_method_window_rules.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

struct _XDisplay;

namespace dui {

class InputMethodBuses;
class ReportFolder;
class XClientProcesses;

class InputMethodSparing {
public:
    explicit InputMethodSparing(ReportFolder& reports);
    ~InputMethodSparing();
    InputMethodSparing(const InputMethodSparing&) = delete;
    InputMethodSparing& operator=(const InputMethodSparing&) = delete;

    // A new look at the desktop: the X server's clients are asked again (once, when a window is
    // first asked about), windows of clients that are gone are forgotten, and `exam` (the
    // keeper's window) gives the size a spared window is measured against.
    void BeginLook(::_XDisplay* display, unsigned long exam);
    // Whether the window (a child of the root, or any window of a connection) is spared.
    bool Spares(::_XDisplay* display, unsigned long window);
    // Forgets everything (the keeper stopped holding the front).
    void Forget();

private:
    // What is known of a window of one process: an id of a client that left may come back for
    // a window of another client, whose process then differs (or started at another time).
    struct WindowRecord {
        pid_t pid = 0;
        unsigned long long start_time = 0;
        bool refused = false;
        // The program its process ran when the window was refused as another program's.
        std::string refused_program;
        bool spare_written = false;
        bool refusal_written = false;
    };
    struct ProcessRecord {
        unsigned long long start_time = 0;
        int connections = -1;
        std::string mapped_code;
        std::optional<std::string> why_not;
        std::string program;
    };
    const XClientProcesses& Clients(::_XDisplay* display);
    // The process's verdict, judged again when it may have changed.
    const ProcessRecord* Judge(pid_t pid, int connections);
    void Refuse(WindowRecord& record, unsigned long window, pid_t pid, const std::string& program,
                const ScreenRect& place, const std::string& why);

    ReportFolder& reports_;
    std::unique_ptr<InputMethodBuses> buses_;
    std::unique_ptr<XClientProcesses> clients_;
    unsigned long exam_ = 0;
    // Where the exam window is at this look.
    ScreenRect exam_rect_;
    std::map<unsigned long, WindowRecord> windows_;
    std::map<pid_t, ProcessRecord> processes_;
};

} // namespace dui
