/*
 * Tests crash reporting from the crash to the next start. The first three tests make the report. A
 * gtest death test runs the crash in a child process, where InstallCrashHandlers writes a report
 * folder for a fatal signal or an uncaught exception. The parent then reads that folder through
 * PendingCrashReports. CrashUploadTest covers the next start: it runs the platform simulator as a
 * TLS service with test certificates and names it in the services file. It then drives
 * CrashReportSender::OfferPendingReports with an asking callback and an outcome callback, and
 * checks what the simulator recorded and which report folders are left.
 */
#include "app/crash_report_upload.h"
#include "foundation/log_writer.h"
#include "platform/crash/crash_reporter.h"
#include "tests/net/net_test_env.h"
#include "tests/net/test_certificates.h"
#include "tools/platform_sim/platform_sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using testing::HasSubstr;

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, so a missing
// report file fails the matchers instead of throwing.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CrashReportTest : public testing::Test {
protected:
    // The values set here are the ones the first test looks for in properties.txt. The handler
    // collects the day's logs from dailyLogFolder, which is how base.txt written before the crash
    // can end up in the report.
    qs::crash::CrashReportSettings Settings() const {
        qs::crash::CrashReportSettings settings;
        settings.appName = "QSWebExamSystem";
        settings.appVersion = "4.2.0.25660";
        settings.reportsFolder = CrashReportsFolder();
        settings.dailyLogFolder = (folders_.Data() / "log/").string();
        settings.properties = {{"Role", "browser"}};
        return settings;
    }

    // The test's own folders: the reports folder, the log folder and the services file all live
    // under it.
    qs::test::NetTestFolders folders_;
};

TEST_F(CrashReportTest, AFatalSignalWritesAReportWithTheStackPropertiesAndTheDaysLogs) {
    WriteLog(L"base.txt", "before the crash\r\n");
    // The block runs in a child process. The parent checks only that the child died of SIGSEGV,
    // then looks at what it left on disk.
    EXPECT_EXIT(
        {
            std::string error;
            if (!qs::crash::InstallCrashHandlers(Settings(), &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                // _Exit ends the child with code 9 without running handlers, so a failed install
                // shows up as the wrong kind of exit rather than as the expected signal.
                std::_Exit(9);
            }
            std::raise(SIGSEGV);
        },
        testing::KilledBySignal(SIGSEGV), "");
    // The single crash in the child writes exactly one report folder.
    const std::vector<std::string> reports = qs::crash::PendingCrashReports(CrashReportsFolder());
    ASSERT_EQ(reports.size(), 1u);
    const std::filesystem::path report(reports[0]);
    // The backtrace file begins with the name of the signal on its own line.
    EXPECT_THAT(ReadFile(report / "backtrace.txt"), testing::StartsWith("SIGSEGV\n"));
    const std::string properties = ReadFile(report / "properties.txt");
    EXPECT_THAT(properties, HasSubstr("AppName=QSWebExamSystem\n"));
    EXPECT_THAT(properties, HasSubstr("AppVersion=4.2.0.25660\n"));
    EXPECT_THAT(properties, HasSubstr("Role=browser\n"));
    EXPECT_THAT(properties, HasSubstr("Reason=SIGSEGV\n"));
    EXPECT_THAT(properties, HasSubstr("OperatingSystem=Linux\n"));
    EXPECT_THAT(properties, testing::Not(HasSubstr("8600 GTS")));
    // The day's log went with it.
    bool found_log = false;
    // The copied log's name starts with "log_" and ends with the original file name. The size
    // check above 12 (4 prefix chars plus 8 suffix chars) leaves room for at least one character
    // between them, so "log_base.txt" alone does not match.
    for (const auto& entry : std::filesystem::directory_iterator(report)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("log_", 0) == 0 && name.size() > 12 &&
            name.substr(name.size() - 8) == "base.txt") {
            // If several files match, the last one found decides the result.
            found_log = ReadFile(entry.path()).find("before the crash") != std::string::npos;
        }
    }
    EXPECT_TRUE(found_log);
}

TEST_F(CrashReportTest, AnUncaughtExceptionWritesAReportToo) {
    // The empty regex accepts any death message. Passing nullptr for the error shows that
    // installing works without an error output.
    EXPECT_DEATH(
        {
            qs::crash::InstallCrashHandlers(Settings(), nullptr);
            // An exception nobody catches, on a worker thread as it would happen.
            std::thread([] { throw std::runtime_error("lost"); }).join();
        },
        "");
    const std::vector<std::string> reports = qs::crash::PendingCrashReports(CrashReportsFolder());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_THAT(ReadFile(std::filesystem::path(reports[0]) / "backtrace.txt"),
                testing::StartsWith("uncaught exception\n"));
}

TEST_F(CrashReportTest, AReportCutShortIsNotOffered) {
    // An empty report folder without the report.ready marker counts as cut short, and
    // PendingCrashReports leaves it out.
    std::filesystem::create_directories(std::filesystem::path(CrashReportsFolder()) / "report-1-2");
    EXPECT_TRUE(qs::crash::PendingCrashReports(CrashReportsFolder()).empty());
}

// The next start: the platform simulator plays the crash-report service over TLS.
class CrashUploadTest : public CrashReportTest {
protected:
    // The client is pointed at the simulator's URL and given the test CA as an extra trusted CA.
    // That makes the TLS connection verifiable against the simulator's certificate. An ASSERT
    // failing here stops the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(certs_.Make(folders_.Root()));
        platform_sim::Options options;
        options.tls_cert_file = certs_.serverCert.string();
        options.tls_key_file = certs_.serverKey.string();
        sim_ = std::make_unique<platform_sim::PlatformSim>(options);
        ASSERT_TRUE(sim_->Start());
        folders_.WriteServices("[services]\ncrash_reports=" + sim_->BaseUrl() +
                               "\n[http]\nextra_ca_file=" + certs_.caCert.string() + "\n");
    }

    // A finished report as the handler leaves it.
    std::filesystem::path MakeReport(const std::string& name) {
        // MakeReport writes both text files and then the empty report.ready marker, which is what
        // makes the folder count as finished.
        const std::filesystem::path report = std::filesystem::path(CrashReportsFolder()) / name;
        std::filesystem::create_directories(report);
        std::ofstream(report / "backtrace.txt") << "SIGSEGV\n";
        std::ofstream(report / "properties.txt") << "AppName=QSWebExamSystem\n";
        std::ofstream(report / "report.ready");
        return report;
    }

    qs::test::TestCertificates certs_;
    std::unique_ptr<platform_sim::PlatformSim> sim_;
};

// The upload URL is the service's base URL with the upload path appended.
TEST_F(CrashUploadTest, AnAcceptedReportIsSentOverVerifiedTlsAndRemoved) {
    const std::filesystem::path report = MakeReport("report-100-1");
    EXPECT_EQ(CrashReportUploadUrl(),
              sim_->BaseUrl() + "/crashfix/index.php/crashReport/uploadExternal");
    // The outcome arrives through the second callback, possibly later than the return of
    // OfferPendingReports. A promise lets the test wait for it.
    std::promise<std::pair<size_t, size_t>> outcome;
    CrashReportSender sender;
    size_t asked = 0;
    // The return value is the number of pending reports (1). The asking callback receives the same
    // count and answers Send.
    EXPECT_EQ(sender.OfferPendingReports(
                  CrashReportsFolder(), CrashReportUploadUrl(),
                  [&asked](size_t count) {
                      asked = count;
                      return CrashReportSender::Answer::Send;
                  },
                  [&outcome](size_t sent, size_t failed) {
                      outcome.set_value({sent, failed});
                  }),
              1u);
    EXPECT_EQ(asked, 1u);
    auto future = outcome.get_future();
    // The bounded wait makes a hung upload fail the test instead of blocking it. The outcome is
    // (sent, failed), so this expects one sent and none failed.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::pair<size_t, size_t>{1, 0}));
    const auto requests = sim_->Requests(platform_sim::Endpoint::CrashReport);
    ASSERT_EQ(requests.size(), 1u);
    // The report is sent as the multipart part "file". The simulator unpacks it as a zip holding
    // every file of the report folder, the marker included.
    const platform_sim::RecordedPart* file = requests[0].Part("file");
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->zip_entries.has_value());
    std::vector<std::string> names;
    for (const auto& entry : *file->zip_entries) {
        names.push_back(entry.name);
    }
    EXPECT_THAT(names,
                testing::UnorderedElementsAre("backtrace.txt", "properties.txt", "report.ready"));
    // An accepted report's folder is deleted.
    EXPECT_FALSE(std::filesystem::exists(report));
}

// Declined, the reports go unsent; unanswered (the box was dismissed as the session ended), they
// stay for the next start.
TEST_F(CrashUploadTest, ADeclinedReportIsRemovedUnsentAndAnUnansweredOneKept) {
    // Discard deletes the folder without sending it, and None keeps it. The same folder name is
    // made anew on each pass after the remove_all at the bottom.
    for (const auto& [answer, kept] : {std::pair{CrashReportSender::Answer::Discard, false},
                                       std::pair{CrashReportSender::Answer::None, true}}) {
        const std::filesystem::path report = MakeReport("report-100-2");
        CrashReportSender sender;
        EXPECT_EQ(sender.OfferPendingReports(CrashReportsFolder(), CrashReportUploadUrl(),
                                             [answer](size_t) { return answer; }),
                  1u);
        EXPECT_EQ(std::filesystem::exists(report), kept);
        EXPECT_TRUE(sim_->Requests().empty());
        std::filesystem::remove_all(report);
    }
}

TEST_F(CrashUploadTest, ReportsAreNeitherOfferedNorSentWithoutAnHttpsService) {
    const std::filesystem::path report = MakeReport("report-100-3");
    // An empty origin, a plain http origin and an ftp origin all give an empty upload URL. The
    // asking callback is then never called and the report stays on disk.
    for (const char* origin : {"", "http://127.0.0.1:1", "ftp://example"}) {
        folders_.WriteServices(std::string("[services]\ncrash_reports=") + origin + "\n");
        EXPECT_EQ(CrashReportUploadUrl(), "") << origin;
        CrashReportSender sender;
        bool asked = false;
        sender.OfferPendingReports(CrashReportsFolder(), CrashReportUploadUrl(), [&asked](size_t) {
            asked = true;
            return CrashReportSender::Answer::Send;
        });
        EXPECT_FALSE(asked);
    }
    EXPECT_TRUE(std::filesystem::exists(report));
}

} // namespace
