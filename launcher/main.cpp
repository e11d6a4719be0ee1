#include "launcher/classroom_launcher.h"
#include "platform/message_box/message_box.h"
#include "platform/shell/gio_shell_opener.h"

// Arguments and environment are not read: the program does one thing however
// it is started.
int main() {
    qs::platform::GioShellOpener opener;
    const auto message_box = qs::platform::CreateDesktopMessageBox();
    return qs::launcher::RunClassroomLauncher(opener, *message_box);
}
