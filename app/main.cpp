// QSExam: the exam client.
#include "app/lost_x_connection.h"
#include "app/qs_web_exam_system_app.h"
#include "platform/cef/webkit_engine.h"
#include "foundation/log_writer.h"
#include "platform/dui/gtk_window_host.h"
#include "platform/dui/x_failure_handlers.h"
#include "platform/win/message_loop.h"
#include "platform/win/screen_info.h"
#include "platform/x11/x_error_trap.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// An X error (a window another program destroyed under the program's requests) is written down
// and survived; a lost connection ends the program (EndAfterLostXConnection).
void AnswerXFailures() {
    dui::InstallXFailureHandlers();
    dui::SetXErrorReport([](const std::string& kind, const std::string& line) {
        XErrorLog().WriteOfKind(kind + "\r\n", line + "\r\n");
    });
    dui::SetXConnectionLost(EndAfterLostXConnection);
}

} // namespace

int main(int argc, char** argv) {
    // Before any other X call: the screen capture, the display check and the desktop lock use X
    // connections of their own on their own threads.
    qs::x11::InitThreads();
    // What the program writes (logs, photos, screenshots, crash reports, settings, the engine's
    // cache) belongs to the candidate alone, whatever mask it was started with.
    ::umask(077);
    // Made first, in every role: it reads the debug switches.
    static CQSWebExamSystemApp theApp;
    InitUiThread();
    // No accessibility bridge, for the toolkit nor for the engine's processes (which inherit the
    // setting): over the accessibility bus any program of the session could read the exam page
    // and press its controls, past the key filter and the desktop lock. In a session without a
    // bus of its own (no runtime folder, as su and sudo leave it) the bridge would also start a
    // bus and the accessibility daemons, which outlive the program.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // Every window of the program is an X11 window: without a display there is nothing to show,
    // and the candidate (or whoever starts it) learns what is missing rather than a toolkit's
    // failure further on.
    if (!dui::InstallGtkWindowHosts()) {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == 0) {
            std::fprintf(stderr, "QSExam: no X display: DISPLAY is not set; QSExam runs on an X11 "
                                 "desktop (or an X server such as Xvfb)\n");
        } else {
            std::fprintf(stderr, "QSExam: cannot open the X display \"%s\"\n", display);
        }
        return 1;
    }
    AnswerXFailures();
    if (auto screen = CreateX11ScreenInfo()) {
        InstallScreenInfo(std::move(screen));
    }
    CefInstallEngine(CefCreateWebKitEngine());
    theApp.UseDefaultServices();
    const int code = theApp.InitInstance(argc, argv);
    XErrorLog().Flush();
    return code;
}
