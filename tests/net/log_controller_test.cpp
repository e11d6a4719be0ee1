/*
 * Tests CLogController, which uploads the data folder's "log" folder on a worker thread. A run
 * finds a local address, zips the folder into a package named from the UTC+8 time, school, user
 * and address, and posts it to the log service of a simulated platform. It then deletes the
 * package and reports the outcome to its delegate as one string, empty on success. The fixture
 * points the services settings at the simulator and fixes the address at 127.0.0.1. Tests replace
 * the clock, address source, packer and thread starter to reach each step, and also cover the name
 * builder and GetLocalIp with a fake socket runtime and resolver.
 */
#include "net/log_controller.h"

#include "foundation/zip_helper.h"

#include "platform/net_sys/fake_net_sys.h"
#include "tests/net/net_test_env.h"
#include "tools/platform_sim/platform_sim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <future>
#include <map>
#include <set>
#include <system_error>

namespace {

using platform_sim::Endpoint;
using platform_sim::Fault;
using platform_sim::PlatformSim;
using testing::HasSubstr;

namespace fs = std::filesystem;

// timegm reads the fields as UTC. For example, 2024-01-31 01:30:05 gives that instant's seconds
// since the epoch, times 1000.
int64_t UtcMs(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// Returns the same time on every call, so a package name can be predicted.
class FixedClock : public FoundationClock {
public:
    explicit FixedClock(int64_t ms) : ms_(ms) {}
    int64_t NowMs() override { return ms_; }

private:
    int64_t ms_;
};

// Collects the reports, which arrive on the worker thread.
class RecordingDelegate : public CLogControllerDelegate {
public:
    void OnLogUploadResult(std::wstring error) override {
        std::lock_guard lock(mutex_);
        results_.push_back(error);
        changed_.notify_all();
    }
    // The 20 s default is a ceiling; the wait returns as soon as count reports have arrived.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return results_.size() >= count; });
    }
    std::vector<std::wstring> Results() {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::wstring> results_;
};

TEST(LogPackageNameTest, NamesThePackageAfterTheUtc8TimeSchoolUserAndAddress) {
    struct Case {
        int64_t ms;
        std::wstring schoolId;
        int32_t puid;
        std::string address;
        std::wstring expected;
    };
    // 01:30:05 UTC is 09:30:05 in UTC+8, hence the prefix 20240131093005.
    const int64_t morning = UtcMs(2024, 1, 31, 1, 30, 5);
    const Case cases[] = {
        {morning, L"50001", 12345, "192.168.1.20",
         L"20240131093005_50001_12345_192.168.1.20_exam.zip"},
        {morning, L"50001", 0, "192.168.1.20", L"20240131093005_50001_192.168.1.20_exam.zip"},
        {morning, L"50001", -7, "192.168.1.20", L"20240131093005_50001_192.168.1.20_exam.zip"},
        {morning, L"50001", 1, "10.0.0.1", L"20240131093005_50001_1_10.0.0.1_exam.zip"},
        // 23:30 UTC on 31 December is 07:30 on 1 January in Beijing.
        {UtcMs(2024, 12, 31, 23, 30, 0), L"50001", 12345, "192.168.1.20",
         L"20250101073000_50001_12345_192.168.1.20_exam.zip"},
        // A school id can neither leave the data folder nor split the name.
        {morning, L"../..\\evil/x", 12345, "192.168.1.20",
         L"20240131093005_.._.._evil_x_12345_192.168.1.20_exam.zip"},
        {morning, L"北京 01:*?", 0, "192.168.1.20",
         L"20240131093005____01____192.168.1.20_exam.zip"},
        {morning, std::wstring(300, L'7'), 0, "1.2.3.4",
         L"20240131093005_" + std::wstring(64, L'7') + L"_1.2.3.4_exam.zip"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            CLogController::BuildPackageName(ConvertMsToUtc8(c.ms), c.schoolId, c.puid, c.address),
            c.expected);
    }
}

TEST(LocalIpTest, AnswersTheFirstAddressOfTheHostNameOrLogsWhyNot) {
    qs::test::NetTestFolders folders;
    struct Case {
        const char* what;
        int startupError;
        bool hostNameOk;
        std::vector<std::string> addresses;
        std::string expected;
        const char* logged;
    };
    const Case cases[] = {
        {"first address", 0, true, {"192.168.1.20", "10.0.0.7"}, "192.168.1.20", nullptr},
        {"no socket library", 10091, true, {"192.168.1.20"}, "", "WSAStartup failed\r\n"},
        {"no host name", 0, false, {"192.168.1.20"}, "", "gethostname failed\r\n"},
        {"name without address", 0, true, {}, "", "gethostbyname failed\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qs::net_sys::FakeSocketRuntime runtime;
        // A nonzero startup error stands for the socket library failing to start.
        runtime.startup_error = c.startupError;
        qs::net_sys::FakeNameResolver resolver;
        if (!c.addresses.empty()) {
            resolver.names["exam-pc"] = c.addresses;
        }
        const std::string before = folders.ReadLog("logc.txt");
        EXPECT_EQ(GetLocalIp(runtime, resolver,
                             [&](std::string& name) {
                                 name = "exam-pc";
                                 return c.hostNameOk;
                             }),
                  c.expected);
        // The log accumulates across cases, so only what this case added is compared.
        const std::string added = folders.ReadLog("logc.txt").substr(before.size());
        if (c.logged != nullptr) {
            EXPECT_THAT(added, HasSubstr(c.logged));
        } else {
            EXPECT_EQ(added, "");
        }
        // Every successful start is ended once.
        EXPECT_EQ(*runtime.cleanups, c.startupError == 0 ? 1 : 0);
    }
    // The real look-up answers a dotted address or nothing.
    const std::string real = GetLocalIp();
    if (!real.empty()) {
        std::string dotted;
        EXPECT_TRUE(qs::net_sys::ParseIpv4Address(real, dotted) && dotted == real) << real;
    }
}

// Debian gives the host name 127.0.1.1 alone; the package must name the PC's
// own address instead.
TEST(LocalIpTest, PrefersAnAddressOffTheLoopback) {
    qs::test::NetTestFolders folders;
    struct Case {
        const char* what;
        std::vector<std::string> resolved;
        std::vector<std::string> interfaces;
        std::string expected;
    };
    const Case cases[] = {
        {"loopback first in the name", {"127.0.1.1", "10.0.0.7"}, {"192.168.1.20"}, "10.0.0.7"},
        {"only loopback in the name", {"127.0.1.1"}, {"192.168.1.20", "10.0.0.7"}, "192.168.1.20"},
        {"no interface up", {"127.0.1.1"}, {}, "127.0.1.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qs::net_sys::FakeSocketRuntime runtime;
        qs::net_sys::FakeNameResolver resolver;
        resolver.names["exam-pc"] = c.resolved;
        // The fourth argument supplies the interface addresses. A non-loopback address from the
        // name wins, then the first interface, and the loopback only when nothing else is known.
        EXPECT_EQ(GetLocalIp(
                      runtime, resolver,
                      [](std::string& name) {
                          name = "exam-pc";
                          return true;
                      },
                      [&] { return c.interfaces; }),
                  c.expected);
    }
}

class LogUploadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start());
        folders_.WriteServices("[services]\nlog_service=" + sim_.BaseUrl() + "\n");
        controller_.SetDelegate(&delegate_);
        controller_.SetLocalIpSource([] { return std::string("127.0.0.1"); });
    }
    // The clocks are test locals, so the global clock is cleared before they go out of scope.
    void TearDown() override { SetFoundationClock(nullptr); }

    void WriteData(const std::string& relative, const std::string& content) {
        fs::create_directories((folders_.Data() / relative).parent_path());
        qs::test::NetTestFolders::WriteFile(folders_.Data() / relative, content);
    }

    std::set<std::string> PackagesInDataFolder() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folders_.Data())) {
            if (entry.path().extension() == ".zip") {
                names.insert(entry.path().filename().string());
            }
        }
        return names;
    }

    // Polls up to 200 times at 25 ms, about 5 s, for the run to end.
    bool WaitUntilIdle() {
        for (int i = 0; i < 200 && controller_.IsRunning(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return !controller_.IsRunning();
    }

    qs::test::NetTestFolders folders_;
    PlatformSim sim_;
    RecordingDelegate delegate_;
    CLogController controller_;
};

TEST_F(LogUploadTest, SendsExactlyTheLogFolderAndDeletesThePackage) {
    FixedClock clock(UtcMs(2024, 1, 31, 1, 30, 5));
    SetFoundationClock(&clock);
    // What the data folder holds besides the logs must stay on the machine.
    WriteData("log/20240131_exam_services.txt", "\r\n时间:09:00:00\r\nline");
    // A 100000-byte file checks that large content reaches the service intact.
    WriteData("log/20240130_logc.txt", std::string(100000, 'z'));
    WriteData("ec1info_webexam.tmp", "# Netscape HTTP Cookie File\nsession");
    WriteData("EasemobDemo/im.db", "im data");
    WriteData("tempImg/face.jpg", "jpeg");
    WriteData("20230101000000_50001_127.0.0.1_exam.zip", "left by an earlier run");

    controller_.StartUpload(L"50001", 12345);
    ASSERT_TRUE(delegate_.WaitFor(1));
    EXPECT_EQ(delegate_.Results(), std::vector<std::wstring>{L""});
    EXPECT_FALSE(controller_.IsRunning());

    auto requests = sim_.Requests(Endpoint::LogUpload);
    ASSERT_EQ(requests.size(), 1u);
    const auto* file = requests[0].Part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, "20240131093005_50001_12345_127.0.0.1_exam.zip");
    EXPECT_NE(requests[0].Part("enc"), nullptr);
    ASSERT_TRUE(file->zip_entries.has_value());
    std::map<std::string, std::string> sent;
    // Entries are named relative to the log folder, so the map compares names and contents at
    // once.
    for (const auto& entry : *file->zip_entries) {
        sent[entry.name] = entry.content;
    }
    const std::map<std::string, std::string> expected = {
        {"20240131_exam_services.txt", "\r\n时间:09:00:00\r\nline"},
        {"20240130_logc.txt", std::string(100000, 'z')},
    };
    EXPECT_EQ(sent, expected);
    // The package is gone; the earlier run's package was neither sent nor touched.
    EXPECT_EQ(PackagesInDataFolder(),
              std::set<std::string>{"20230101000000_50001_127.0.0.1_exam.zip"});
}

TEST_F(LogUploadTest, WithoutAnAddressNothingIsPackedOrSent) {
    // An empty address ends the run before packing, so nothing is left to delete.
    controller_.SetLocalIpSource([] { return std::string(); });
    controller_.StartUpload(L"50001", 12345);
    ASSERT_TRUE(delegate_.WaitFor(1));
    EXPECT_EQ(delegate_.Results(), std::vector<std::wstring>{L"ip获取失败"});
    EXPECT_TRUE(sim_.Requests().empty());
    EXPECT_TRUE(PackagesInDataFolder().empty());
    EXPECT_FALSE(controller_.IsRunning());
}

TEST_F(LogUploadTest, ARequestDuringARunIsDroppedAndALaterOneRuns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The address source blocks on the promise, holding the first run at its first step.
    controller_.SetLocalIpSource([released] {
        released.wait();
        return std::string("127.0.0.1");
    });
    controller_.StartUpload(L"50001", 12345);
    EXPECT_TRUE(controller_.IsRunning());
    // Made while the first run is held, so it is dropped, not queued.
    controller_.StartUpload(L"50002", 999);
    release.set_value();
    ASSERT_TRUE(delegate_.WaitFor(1));
    ASSERT_TRUE(WaitUntilIdle());
    // No second report within 300 ms after the run is idle confirms the dropped request never ran.
    EXPECT_FALSE(delegate_.WaitFor(2, std::chrono::milliseconds(300)));
    auto requests = sim_.Requests(Endpoint::LogUpload);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0].Part("file")->filename, HasSubstr("_50001_12345_"));

    controller_.StartUpload(L"50002", 999);
    ASSERT_TRUE(delegate_.WaitFor(2));
    EXPECT_EQ(delegate_.Results(), (std::vector<std::wstring>{L"", L""}));
    requests = sim_.Requests(Endpoint::LogUpload);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[1].Part("file")->filename, HasSubstr("_50002_999_"));
}

TEST_F(LogUploadTest, ARefusedUploadStillDeletesThePackage) {
    // Three kinds of refusal, each run in turn. Each must send exactly one request, get the same
    // generic report and leave no package.
    for (Fault fault : {Fault::ErrorReply, Fault::Http500, Fault::Garbage}) {
        SCOPED_TRACE(static_cast<int>(fault));
        sim_.SetFault(Endpoint::LogUpload, fault);
        const size_t reports = delegate_.Results().size();
        controller_.StartUpload(L"50001", 12345);
        ASSERT_TRUE(delegate_.WaitFor(reports + 1));
        // Never the service's own words ("签名错误").
        EXPECT_EQ(delegate_.Results().back(), L"文件上传失败");
        EXPECT_TRUE(PackagesInDataFolder().empty());
        ASSERT_TRUE(WaitUntilIdle());
    }
    EXPECT_EQ(sim_.Requests(Endpoint::LogUpload).size(), 3u);
}

TEST_F(LogUploadTest, StopDoesNotWaitForAStalledUpload) {
    // The service accepts the request and never answers.
    sim_.SetFault(Endpoint::LogUpload, Fault::Stall);
    controller_.StartUpload(L"50001", 12345);
    ASSERT_TRUE(sim_.WaitForRequests(Endpoint::LogUpload, 1, std::chrono::seconds(20)));
    const auto start = std::chrono::steady_clock::now();
    // Stop must return in under 2 s even though the transfer would never end by itself.
    controller_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The transfer ends on the stop and the package goes; nothing is reported.
    for (int i = 0; i < 200 && !PackagesInDataFolder().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(PackagesInDataFolder().empty());
    EXPECT_FALSE(delegate_.WaitFor(1, std::chrono::milliseconds(300)));
}

// A package that cannot be made is reported as such, nothing is sent, and nothing is deleted: what
// the failed packing left (a partial package, or whatever stood at the package's path) stays.
TEST_F(LogUploadTest, APackageThatCannotBeMadeIsReportedAndNothingIsSent) {
    const std::string package = "20240131093005_50001_12345_127.0.0.1_exam.zip";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        // What the data folder holds afterwards, besides the log folder.
        std::function<void()> expectLeft;
    };
    const Case cases[] = {
        {"a folder stands at the package's path",
         [&] {
             WriteData("log/20240131_logc.txt", "line");
             fs::create_directories(folders_.Data() / package);
         },
         [&] {
             EXPECT_TRUE(fs::is_directory(folders_.Data() / package));
             EXPECT_TRUE(fs::is_empty(folders_.Data() / package));
             EXPECT_EQ(fs::file_size(folders_.Data() / "log/20240131_logc.txt"), 4u);
         }},
        {"the log folder cannot be listed",
         [&] { WriteData("log", "a file where the log folder belongs"); },
         [&] {
             EXPECT_TRUE(fs::is_regular_file(folders_.Data() / package));
             EXPECT_TRUE(fs::is_regular_file(folders_.Data() / "log"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty data folder and its own fixed clock.
        fs::remove_all(folders_.Data());
        fs::create_directories(folders_.Data());
        FixedClock clock(UtcMs(2024, 1, 31, 1, 30, 5));
        SetFoundationClock(&clock);
        c.arrange();
        const size_t reports = delegate_.Results().size();

        controller_.StartUpload(L"50001", 12345);
        ASSERT_TRUE(delegate_.WaitFor(reports + 1));
        EXPECT_EQ(delegate_.Results().back(), L"文件压缩失败");
        ASSERT_TRUE(WaitUntilIdle());
        EXPECT_TRUE(sim_.Requests(Endpoint::LogUpload).empty());
        c.expectLeft();
        // The clock is a loop local, so it is cleared before the next iteration destroys it.
        SetFoundationClock(nullptr);
    }
}

// Teardown may come at any moment of a run. Seen before the packing, it leaves no package; seen
// after it, the package stays and is never sent. Either way nothing is reported.
TEST_F(LogUploadTest, AStopSeenBeforeOrAfterThePackingEndsTheRunWithoutSendingOrReporting) {
    enum class Moment { BeforePacking, AfterPacking };
    for (Moment moment : {Moment::BeforePacking, Moment::AfterPacking}) {
        SCOPED_TRACE(moment == Moment::BeforePacking ? "before packing" : "after packing");
        WriteData("log/20240131_logc.txt", "line");
        const auto before = PackagesInDataFolder();
        RecordingDelegate delegate;
        std::atomic<int> packed{0};
        {
            CLogController controller;
            controller.SetDelegate(&delegate);
            // The run's stop signal, taken from its thread, so that a step can wait for the stop.
            auto token = std::make_shared<std::promise<std::stop_token>>();
            std::shared_future<std::stop_token> runToken = token->get_future().share();
            // Wraps the run's body so its stop_token is published through the promise before the
            // work starts.
            controller.SetThreadStarter([token](TaskThreadSlot& slot, TaskThreadSlot::Body work) {
                return slot.Start([token, work](std::stop_token stop) {
                    token->set_value(stop);
                    work(stop);
                });
            });
            // The step at which the stop comes tells the test it is there, then waits for the stop.
            auto reached = std::make_shared<std::promise<void>>();
            std::future<void> atStep = reached->get_future();
            // Signals that the chosen step was reached, then polls up to 2000 times at 10 ms,
            // about 20 s, until the run's stop is requested.
            auto waitForStop = [runToken, reached] {
                reached->set_value();
                const std::stop_token stop = runToken.get();
                for (int i = 0; i < 2000 && !stop.stop_requested(); ++i) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            };
            // For the before-packing case, the run waits here for the stop, so the packer is never
            // reached.
            controller.SetLocalIpSource([moment, waitForStop] {
                if (moment == Moment::BeforePacking) {
                    waitForStop();
                }
                return std::string("127.0.0.1");
            });
            // Packs through the real zip helper and counts the call. For the after-packing case it
            // then waits for the stop, with the package already made.
            controller.SetPacker(
                [&, moment, waitForStop](const std::wstring& folder, const std::wstring& zipPath) {
                    const bool made = CZipHelper::Instance().ZipFolder(folder, zipPath);
                    ++packed;
                    if (moment == Moment::AfterPacking) {
                        waitForStop();
                    }
                    return made;
                });

            controller.StartUpload(L"50001", 12345);
            // Stop is called only once the run sits at the chosen step, so which step sees it is
            // fixed.
            ASSERT_EQ(atStep.wait_for(std::chrono::seconds(20)), std::future_status::ready);
            controller.Stop();
        }
        // The controller is gone, so its run has ended whatever the stop left behind.

        if (moment == Moment::BeforePacking) {
            EXPECT_EQ(packed, 0);
            EXPECT_EQ(PackagesInDataFolder(), before);
        } else {
            EXPECT_EQ(packed, 1);
            EXPECT_EQ(PackagesInDataFolder().size(), before.size() + 1);
        }
        EXPECT_TRUE(sim_.Requests(Endpoint::LogUpload).empty());
        EXPECT_TRUE(delegate.Results().empty());
    }
}

// Without a delegate, a run still sends its request and returns to idle.
TEST_F(LogUploadTest, ARunWithoutDelegateStillEnds) {
    controller_.SetDelegate(nullptr);
    controller_.StartUpload(L"50001", 12345);
    ASSERT_TRUE(WaitUntilIdle());
    EXPECT_EQ(sim_.Requests(Endpoint::LogUpload).size(), 1u);
    EXPECT_TRUE(delegate_.Results().empty());
}

// A report is made without the controller's lock held: a delegate may call back into the
// controller while it answers (here it hands the controller a new address source and leaves as
// the delegate). With the lock held the report's own thread would wait on itself for ever.
class CallingBackDelegate : public RecordingDelegate {
public:
    explicit CallingBackDelegate(CLogController& controller) : controller_(controller) {}
    void OnLogUploadResult(std::wstring error) override {
        controller_.SetLocalIpSource([] { return std::string("127.0.0.2"); });
        controller_.SetDelegate(nullptr);
        RecordingDelegate::OnLogUploadResult(std::move(error));
    }

private:
    CLogController& controller_;
};

TEST_F(LogUploadTest, ADelegateMayCallTheControllerFromItsReport) {
    CallingBackDelegate calling(controller_);
    controller_.SetDelegate(&calling);
    controller_.StartUpload(L"50001", 12345);
    // The report arrives only because the controller's lock is not held while it is made.
    ASSERT_TRUE(calling.WaitFor(1));
    EXPECT_EQ(calling.Results(), std::vector<std::wstring>{L""});
    ASSERT_TRUE(WaitUntilIdle());

    // The next run uses what the report set: the new address, and no delegate.
    controller_.StartUpload(L"50001", 12345);
    ASSERT_TRUE(sim_.WaitForRequests(Endpoint::LogUpload, 2, std::chrono::seconds(20)));
    ASSERT_TRUE(WaitUntilIdle());
    const auto requests = sim_.Requests(Endpoint::LogUpload);
    ASSERT_EQ(requests.size(), 2u);
    // The second run used the address set during the report, and calling got no second result
    // because the report also removed it as delegate.
    EXPECT_THAT(requests[1].Part("file")->filename, HasSubstr("_127.0.0.2_exam.zip"));
    EXPECT_EQ(calling.Results().size(), 1u);
}

TEST_F(LogUploadTest, AThreadThatCannotStartLeavesTheControllerIdle) {
    // A starter that reports failure: the run must not be left marked as running.
    controller_.SetThreadStarter([](TaskThreadSlot&, TaskThreadSlot::Body) { return false; });
    controller_.StartUpload(L"50001", 12345);
    EXPECT_FALSE(controller_.IsRunning());
    EXPECT_THAT(folders_.ReadLog("logc.txt"), HasSubstr("log upload thread failed to start"));

    // A starter that starts the slot normally, showing the earlier failure left nothing stuck.
    controller_.SetThreadStarter([](TaskThreadSlot& slot, TaskThreadSlot::Body work) {
        return slot.Start(std::move(work));
    });
    controller_.StartUpload(L"50001", 12345);
    ASSERT_TRUE(delegate_.WaitFor(1));
    EXPECT_EQ(delegate_.Results(), std::vector<std::wstring>{L""});
}

} // namespace
