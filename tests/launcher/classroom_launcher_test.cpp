/*
 * Runs RunClassroomLauncher against a recording shell opener and a recording message box, once
 * with the handler registered and once without. Each case must return 0 and open only the
 * classroom address. A box appears only when the handler is missing, and then just one, with the
 * fixed not-installed text and the "qsExam" caption.
 */
#include "launcher/classroom_launcher.h"

#include "platform/message_box/recording_message_box.h"
#include "platform/shell/recording_shell_opener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qs::launcher::RunClassroomLauncher;
using qs::platform::RecordingMessageBox;
using qs::platform::RecordingShellOpener;

TEST(ClassroomLauncher, OpensClassroomAddressAndTellsUserOnlyWhenRefused) {
    struct Case {
        const char* name;
        bool handler_registered;
        size_t boxes;
    };
    const Case cases[] = {
        {"handler registered", true, 0},
        {"no handler", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingShellOpener opener;
        opener.SetHandlerRegistered(c.handler_registered);
        RecordingMessageBox box;

        // The exit code is 0 whether or not the address could be opened.
        EXPECT_EQ(RunClassroomLauncher(opener, box), 0);

        EXPECT_EQ(opener.opened_uris(), std::vector<std::string>{"QuillsenClassroomPc://"});
        ASSERT_EQ(box.shown().size(), c.boxes);
        for (const auto& shown : box.shown()) {
            EXPECT_EQ(shown.text, "当前设备未检测到Quillsen课堂软件，请确认是否已安装此软件");
            EXPECT_EQ(shown.caption, "qsExam");
        }
    }
}

} // namespace
