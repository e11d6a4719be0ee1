#include "launcher/classroom_launcher.h"

#include <string>

namespace qs::launcher {

int RunClassroomLauncher(platform::ShellOpener& opener, platform::MessageBox& message_box) {
    // The desktop's reason for refusing is not shown: for the user the answer
    // is always that the classroom application is missing.
    std::string error;
    if (!opener.OpenUri(kClassroomUri, error)) {
        message_box.Show(kClassroomMissingText, kClassroomMissingCaption);
    }
    return 0;
}

} // namespace qs::launcher
