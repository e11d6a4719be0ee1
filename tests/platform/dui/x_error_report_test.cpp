#include "platform/dui/x_error_report.h"

#include <gtest/gtest.h>

namespace {

// X errors are folded by kind: errors about other windows or of other serials are one kind, so a
// window manager that makes hundreds of them takes a line and a count; another error or another
// request is another kind, written on its own.
TEST(XErrorReportTest, ErrorsFoldByErrorAndRequestNotByWindowOrSerial) {
    const dui::XErrorReport first = dui::DescribeXError("BadWindow (invalid Window parameter)",
                                                        "X_ConfigureWindow", 0x2a00007, 812);
    EXPECT_EQ(first.line,
              "X error BadWindow (invalid Window parameter) of request X_ConfigureWindow "
              "about 0x2a00007 (serial 812): a resource another program took away or "
              "never had; the program goes on");
    EXPECT_EQ(first.kind,
              "X error BadWindow (invalid Window parameter) of request X_ConfigureWindow: "
              "a resource another program took away or never had; the program goes on");
    struct Case {
        const char* what;
        dui::XErrorReport report;
        bool sameKind;
    };
    const Case cases[] = {
        {"another window",
         dui::DescribeXError("BadWindow (invalid Window parameter)", "X_ConfigureWindow", 0x3c00001,
                             812),
         true},
        {"a later serial",
         dui::DescribeXError("BadWindow (invalid Window parameter)", "X_ConfigureWindow", 0x2a00007,
                             90210),
         true},
        {"another request",
         dui::DescribeXError("BadWindow (invalid Window parameter)", "X_GetProperty", 0x2a00007,
                             812),
         false},
        {"another error",
         dui::DescribeXError("BadMatch (invalid parameter attributes)", "X_ConfigureWindow",
                             0x2a00007, 812),
         false},
        {"an extension's request",
         dui::DescribeXError("BadWindow (invalid Window parameter)", "XInputExtension.46",
                             0x2a00007, 812),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.report.kind == first.kind, c.sameKind);
        EXPECT_NE(c.report.line, first.line) << "each line names its own error";
    }
}

} // namespace
