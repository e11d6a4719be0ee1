// QSExam: the exam client.
#include "app/qs_web_exam_system_app.h"
#include "platform/cef/webkit_engine.h"
#include "platform/dui/gtk_window_host.h"
#include "platform/win/message_loop.h"
#include "platform/win/screen_info.h"

#include <memory>

int main(int argc, char** argv) {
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
