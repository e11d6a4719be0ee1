// The exam window's update check against the platform simulator over TLS: a check that the
// service leaves unanswered ends with the window, its thread included.
#include "exam_window_fixture.h"

#include "tests/net/test_certificates.h"
#include "tools/platform_sim/platform_sim.h"

#include <gmock/gmock.h>

#include <chrono>

namespace {

using platform_sim::Endpoint;
using testing::HasSubstr;

TEST_F(ExamWindowTest, ClosingTheWindowEndsAnUpdateCheckTheServiceLeavesUnanswered) {
    qs::test::TestCertificates certs;
    ASSERT_TRUE(certs.Make(folders.Root()));
    platform_sim::Options options;
    options.tls_cert_file = certs.serverCert.string();
    options.tls_key_file = certs.serverKey.string();
    platform_sim::PlatformSim platform(options);
    // Shorter than the request's own 20 s limit: a check that is waited for gets its answer.
    platform.SetStall(std::chrono::seconds(15));
    platform.SetFault(Endpoint::UpdateInfo, platform_sim::Fault::Stall);
    ASSERT_TRUE(platform.Start());
    folders.WriteProgramFile("services.ini", "[services]\nexam_platform=https://exam.test\n"
                                             "app_info=" +
                                                 platform.BaseUrl() + "\n[http]\nextra_ca_file=" +
                                                 certs.caCert.string() + "\n");

    // The window checks for an update as it opens.
    CMultiTabPageWebBrowserUI* window = Open();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(platform.WaitForRequests(Endpoint::UpdateInfo, 1, std::chrono::seconds(60)));
    const HWND hwnd = window->GetHWND();
    const auto main = BrowserOfTab(0);
    {
        // The close request asks the candidate first, as "关闭" does.
        ExitConfirmAnswer confirm(L"ok_btn");
        SendMessage(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        Settle();
        ASSERT_EQ(confirm.asked, 1);
    }
    if (IsWindow(hwnd)) {
        engine->FinishClose(main);
        Settle();
    }
    ASSERT_EQ(hub_window.exam, nullptr);

    // By the time the window object is gone its check has ended, its request stopped while
    // the service still held it.
    EXPECT_THAT(folders.ReadLog("updateInfo.txt"), HasSubstr(",code:[42]"));
    const auto requests = platform.Requests(Endpoint::UpdateInfo);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 0);
}

} // namespace
