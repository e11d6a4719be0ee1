#pragma once

#include "platform/message_box/message_box.h"
#include "platform/shell/shell_opener.h"

namespace qs::launcher {

// The address the classroom application registers with the desktop.
inline constexpr char kClassroomUri[] = "QuillsenClassroomPc://";

// What the user is told when no application opens that address.
inline constexpr char kClassroomMissingText[] =
    "当前设备未检测到Quillsen课堂软件，请确认是否已安装此软件";
inline constexpr char kClassroomMissingCaption[] = "qsExam";

// The whole program: hands the classroom address to the desktop and, when the
// desktop refuses, shows one box and waits for the user to close it. Always
// answers 0; a refusal is told to the user, not to whoever started us.
int RunClassroomLauncher(platform::ShellOpener& opener, platform::MessageBox& message_box);

} // namespace qs::launcher
