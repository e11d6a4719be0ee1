// QSExam: the exam client.
#include "app/qs_web_exam_system_app.h"
#include "platform/cef/webkit_engine.h"
#include "platform/dui/gtk_window_host.h"
#include "platform/win/message_loop.h"
#include "platform/win/screen_info.h"

#include <sys/stat.h>

#include <memory>

int main(int argc, char** argv) {
    // What the program writes (logs, photos, screenshots, crash reports, settings, the engine's
    // cache) belongs to the candidate alone, whatever mask it was started with.
    ::umask(077);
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
