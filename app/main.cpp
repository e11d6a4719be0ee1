// QSExam: the exam client.
#include "app/qs_web_exam_system_app.h"
#include "platform/cef/webkit_engine.h"
#include "platform/dui/gtk_window_host.h"
#include "platform/win/message_loop.h"
#include "platform/win/screen_info.h"
#include "platform/x11/x_error_trap.h"

#include <memory>

int main(int argc, char** argv) {
    // Before any other X call: the screen capture, the display check and the desktop lock use X
    // connections of their own on their own threads.
    qs::x11::InitThreads();
    // Made first, in every role: it reads the debug switches.
    static CQSWebExamSystemApp theApp;
    InitUiThread();
    if (dui::InstallGtkWindowHosts()) {
        if (auto screen = CreateX11ScreenInfo()) {
            InstallScreenInfo(std::move(screen));
        }
    }
    CefInstallEngine(CefCreateWebKitEngine());
    theApp.UseDefaultServices();
    return theApp.InitInstance(argc, argv);
}
