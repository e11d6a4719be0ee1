/*
 * Checks that with neither display variable set, the desktop box writes its caption, a colon and
 * the text to standard error, keeping "%s" literal.
 */
#include "platform/message_box/message_box.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(DesktopMessageBox, WritesCaptionAndTextToStandardErrorWithoutDisplay) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const auto box = qs::platform::CreateDesktopMessageBox();

    testing::internal::CaptureStderr();
    box->Show("当前设备未检测到 100% %s", "qsExam");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "qsExam: 当前设备未检测到 100% %s\n");
}

} // namespace
