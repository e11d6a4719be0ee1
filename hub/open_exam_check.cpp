#include "hub/qs_web_exam_system_dlg.h"
#include "hub/window_openers.h"
#include "platform/shell/gio_shell_opener.h"
#include "proctoring/camera_device_list.h"
#include "ui/exam_check_ui.h"
#include "ui/window_messages.h"

void OpenExamCheckWindow(CQSWebExamSystemDlg& hub, LPARAM) {
    // A new window each time; the table keeps an earlier one until its own close report.
    static qs::platform::GioShellOpener shell;
    auto window = std::make_unique<CExamCheckUI>();
    window->SetDelegate(&hub);
    window->SetCameraNames([] { return CCameraDeviceList::GetInstance().GetCameraNames(); });
    window->SetShellOpener(&shell);
    CExamCheckUI* check = window.get();
    hub.Windows().Set(WND_EXAM_CHECK, std::move(window));
    const BaseWindowSpec* spec = FindBaseWindowSpec(WND_EXAM_CHECK);
    check->CreateCentered(spec->className, spec->skinFile, hub.GetSafeHwnd(), spec->title);
}
