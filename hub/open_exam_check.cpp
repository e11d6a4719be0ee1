#include "hub/exam_check_link.h"
#include "hub/qs_web_exam_system_dlg.h"
#include "hub/window_openers.h"
#include "platform/shell/gio_shell_opener.h"
#include "ui/exam_check_ui.h"
#include "ui/window_messages.h"

void OpenExamCheckWindow(CQSWebExamSystemDlg& hub, LPARAM) {
    // A new window each time; one still open stays until its own close report frees it.
    static qs::platform::GioShellOpener shell;
    const BaseWindowEntry* entry = FindBaseWindowEntry(WND_EXAM_CHECK);
    if (entry == nullptr) {
        return;
    }
    auto window = std::make_unique<CExamCheckUI>();
    window->SetDelegate(hub.ExamCheckLink());
    window->SetShellOpener(&shell);
    window->SetCameraNames([&hub] {
        IExamCheckController* controller = hub.Controllers().check.get();
        return controller != nullptr ? controller->GetCameraNames() : std::vector<std::string>{};
    });
    CExamCheckUI* created = window.get();
    hub.Windows().Set(WND_EXAM_CHECK, std::move(window));
    // A window whose layout cannot be built is destroyed and still reports its close: the object
    // is in the table either way and is freed on WM_WINDOW_CLOSED.
    // Centred on the screen, as the candidate's first sight of the program.
    created->CreateCentered(entry->className, entry->skinFile, hub.GetSafeHwnd(), entry->title);
}
