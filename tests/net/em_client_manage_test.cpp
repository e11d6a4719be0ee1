/*
 * Tests CEMClientManage against an in-process fake IM service. The settings give a server address,
 * port and CA file, and service_ records the configs, clients, logins and logouts the manager
 * makes. Most tests build a manager of their own instead of the process-wide one, so each starts
 * uninitialised, and a successful login is logged out when that manager is destroyed. The cases
 * cover emptying the IM folder without following links, init from the settings and its failures,
 * login outcomes, reinit detaching the old client, and logout racing with other logouts,
 * destruction or a login still under way.
 */
#include "net/debug_level_flags.h"
#include "net/easemob_controller.h"
#include "net/em_client_manage.h"
#include "platform/im/fake_im_service.h"
#include "tests/net/im_test_support.h"
#include "tests/support/scoped_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;
using qs::im::FakeImService;
namespace fs = std::filesystem;

class EMClientManageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // CAFILE is relative; the init test expects it resolved against the program folder.
        folders_.WriteProgramFile("security.ini", "[im]\nappkey=mo-lab#moprobe\n");
        folders_.WriteProgramFile(
            "config.ini",
            "[IM]\nSERVER=127.0.0.9\nPORT=18830\nCAFILE=certs/im.pem\nPROCTORS=proctor1\n");
    }
    // The IM client's own folder under the data folder, which constructing a manager empties.
    fs::path ImFolder() const { return folders_.Data() / "EasemobDemo"; }

    ScopedTestFolders folders_;
    FakeImService service_;
};

// One link points at a folder and one at a file, both outside the IM folder. Afterwards the folder
// is empty but the targets remain, so the links were removed, not followed.
TEST_F(EMClientManageTest, CreationEmptiesTheImFolderWithoutFollowingLinks) {
    const fs::path outside = folders_.Root() / "outside";
    fs::create_directories(outside / "deep");
    ScopedTestFolders::WriteFile(outside / "keep.txt", "keep");
    ScopedTestFolders::WriteFile(outside / "deep/keep.txt", "keep");
    ScopedTestFolders::WriteFile(ImFolder() / "a.db", "x");
    ScopedTestFolders::WriteFile(ImFolder() / "sub/inner/b.log", "x");
    fs::create_directory_symlink(outside, ImFolder() / "link-to-folder");
    fs::create_symlink(outside / "keep.txt", ImFolder() / "sub/link-to-file");

    CEMClientManage manage;
    EXPECT_TRUE(fs::is_directory(ImFolder()));
    EXPECT_TRUE(fs::is_empty(ImFolder()));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "deep/keep.txt"));
    // An empty log means the clearing hit no failure.
    EXPECT_EQ(qs::test::ReadDataLog(folders_, "myEasemob.txt"), "");

    // Without the keep flag the folder itself goes too; a missing folder is no error.
    ScopedTestFolders::WriteFile(ImFolder() / "c.txt", "x");
    // The false flag removes the folder itself as well as its contents.
    manage.DeleteAllEasemobFile(ImFolder().wstring(), false);
    EXPECT_FALSE(fs::exists(ImFolder()));
    EXPECT_EQ(qs::test::ReadDataLog(folders_, "myEasemob.txt"), "");
    // A folder that cannot be removed is logged and nothing else happens.
    manage.DeleteAllEasemobFile((folders_.Root() / "missing").wstring(), false);
    // The logged path carries a trailing separator added to the given folder.
    EXPECT_NE(qs::test::ReadDataLog(folders_, "myEasemob.txt")
                  .find("fun:[CEMClientManage::DeleteAllEasemobFile],path:[" +
                        (folders_.Root() / "missing/").string() + "]"),
              std::string::npos);
}

TEST_F(EMClientManageTest, LoginBeforeInitFails) {
    // A manager of its own: the process-wide one may have been set up by an
    // earlier test in this process.
    CEMClientManage manage;
    // Starting from "stale" shows Login overwrites the error text, and LoginCount shows no attempt
    // reached the service.
    std::string error = "stale";
    EXPECT_FALSE(manage.Login("cand1", "pw", error));
    EXPECT_EQ(error, "环信初始化失败");
    EXPECT_EQ(service_.LoginCount(), 0);
}

TEST_F(EMClientManageTest, InitBuildsTheClientFromTheSettings) {
    struct Case {
        bool verbose;
        int level;
    } const cases[] = {{true, 0}, {false, 2}};
    for (const Case& c : cases) {
        std::optional<qs::test::ScopedFlag> verbose;
        verbose.emplace(EasemobLevelFlag, c.verbose);
        CEMClientManage manage;
        // Removing the folder first shows init recreates it.
        fs::remove_all(ImFolder());
        ASSERT_TRUE(manage.InitEMClient());
        // The flag is restored right after init, so the next case starts from its own value.
        verbose.reset();
        EXPECT_TRUE(fs::is_directory(ImFolder()));
        const qs::im::EMChatConfigsPtr configs = service_.LastConfigs();
        ASSERT_TRUE(configs);
        EXPECT_EQ(configs->logLevel(), c.level);
        EXPECT_EQ(configs->appKey(), "mo-lab#moprobe");
        EXPECT_EQ(configs->resourcePath(), ImFolder().string());
        EXPECT_EQ(configs->workPath(), ImFolder().string());
        EXPECT_EQ(configs->serverHost(), "127.0.0.9");
        EXPECT_EQ(configs->serverPort(), 18830);
        EXPECT_EQ(configs->protocolLevel(), 4);
        EXPECT_EQ(configs->deviceName(), "windows");
        // TLS stays on here because the settings carry no TLS=0, unlike the broker tests.
        EXPECT_TRUE(configs->useTls());
        EXPECT_EQ(configs->caFile(), (folders_.Program() / "certs/im.pem").string());
        EXPECT_TRUE(configs->autoReconnect() && configs->keepSession() &&
                    configs->requireDeliveryAck() && configs->checkSender() &&
                    configs->tcpNoDelay() && configs->writeLogFile());
        // The manager hands out the very client the service last created.
        EXPECT_EQ(manage.GetClient(), service_.LastClient());
    }
}

TEST_F(EMClientManageTest, InitFailuresAreLogged) {
    CEMClientManage manage;
    // Two causes are tried: the service refusing to create a client, and a security.ini without an
    // application key.
    service_.SetCreateFails(true);
    EXPECT_FALSE(manage.InitEMClient());
    EXPECT_FALSE(manage.GetClient());
    service_.SetCreateFails(false);
    // Without an application key no client can be made either.
    folders_.WriteProgramFile("security.ini", "[im]\n");
    EXPECT_FALSE(manage.InitEMClient());
    const std::string log = qs::test::ReadDataLog(folders_, "myEasemob.txt");
    // Both failures log this same line; the "\r\r\n" ending is part of what the log holds.
    const std::string line =
        "fun:[CEMClientManage::InitEMClient],err:[EMClient::create(),初始化失败]\r\r\n";
    const std::size_t first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    // The second search starts past the first match, so this passes only if the line was logged
    // twice.
    EXPECT_NE(log.find(line, first + 1), std::string::npos) << log;
    std::string error;
    // After a failed init, Login reports the init failure rather than trying the service.
    EXPECT_FALSE(manage.Login("cand1", "pw", error));
    EXPECT_EQ(error, "环信初始化失败");
}

// A thrown login is reported with the same text as a refusal, while a refusal without an error
// object has its own text.
TEST_F(EMClientManageTest, LoginReportsEachOutcome) {
    struct Case {
        FakeImService::LoginOutcome outcome;
        bool loggedIn;
        std::string error;
    } const cases[] = {
        {FakeImService::LoginOutcome::Succeed, true, ""},
        {FakeImService::LoginOutcome::Refuse, false, "user name or password is wrong"},
        {FakeImService::LoginOutcome::NullError, false, "EMErrorPtr is empty"},
        {FakeImService::LoginOutcome::Throw, false, "user name or password is wrong"},
    };
    // A fresh manager per case, so no login state carries over from one outcome to the next.
    for (const Case& c : cases) {
        CEMClientManage manage;
        ASSERT_TRUE(manage.InitEMClient());
        service_.SetLoginOutcome(c.outcome);
        std::string error = "stale";
        EXPECT_EQ(manage.Login("cand1", "secret", error), c.loggedIn);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(manage.IsLoggedIn(), c.loggedIn);
        EXPECT_EQ(service_.LastLoginUser(), "cand1");
    }
    // Only the one successful login was logged out, by its instance's destruction.
    EXPECT_EQ(service_.LogoutCount(), 1);
}

// Uses the process-wide manager because the controller registers with it.
TEST_F(EMClientManageTest, ReinitLogsTheOldClientOutAndRemovesItsListeners) {
    CEMClientManage& manage = CEMClientManage::GetInstance();
    ASSERT_TRUE(manage.InitEMClient());
    CEasemobController controller;
    controller.Register();
    std::string error;
    ASSERT_TRUE(manage.Login("cand1", "secret", error));
    const qs::im::EMClientPtr old = manage.GetClient();
    EXPECT_EQ(FakeImService::ChatListenerCount(old), 1u);
    EXPECT_EQ(FakeImService::GroupListenerCount(old), 1u);
    EXPECT_EQ(FakeImService::ConnectionListenerCount(old), 1u);

    ASSERT_TRUE(manage.InitEMClient());
    // Reinit logs the old login out once and leaves the manager logged out.
    EXPECT_EQ(service_.LogoutCount(), 1);
    EXPECT_FALSE(manage.IsLoggedIn());
    EXPECT_EQ(FakeImService::ChatListenerCount(old), 0u);
    EXPECT_EQ(FakeImService::ConnectionListenerCount(old), 0u);
    EXPECT_NE(manage.GetClient(), old);

    // Register has to be called again to attach to the new client, and Unregister then leaves that
    // client with no listeners of any kind.
    controller.Register();
    EXPECT_EQ(FakeImService::ChatListenerCount(manage.GetClient()), 1u);
    controller.Unregister();
    EXPECT_EQ(FakeImService::ChatListenerCount(manage.GetClient()), 0u);
    EXPECT_EQ(FakeImService::GroupListenerCount(manage.GetClient()), 0u);
    EXPECT_EQ(FakeImService::ConnectionListenerCount(manage.GetClient()), 0u);
}

TEST_F(EMClientManageTest, LogoutHappensOnceWhenThreadsAndDestructionRace) {
    // Twenty rounds give the race between the two threads and the destructor more chances to show.
    for (int round = 0; round < 20; ++round) {
        const int before = service_.LogoutCount();
        {
            CEMClientManage manage;
            ASSERT_TRUE(manage.InitEMClient());
            std::string error;
            ASSERT_TRUE(manage.Login("cand1", "secret", error));
            // The jthreads are declared after manage, so they are joined before manage is
            // destroyed. The destructor's logout therefore follows both calls, and the three
            // together must reach the service exactly once.
            std::jthread first([&] { manage.Logout(); });
            std::jthread second([&] { manage.Logout(); });
        }
        EXPECT_EQ(service_.LogoutCount() - before, 1);
    }
    // A failed login is never logged out.
    service_.SetLoginOutcome(FakeImService::LoginOutcome::Refuse);
    const int before = service_.LogoutCount();
    {
        CEMClientManage manage;
        ASSERT_TRUE(manage.InitEMClient());
        std::string error;
        EXPECT_FALSE(manage.Login("cand1", "secret", error));
        manage.Logout();
    }
    EXPECT_EQ(service_.LogoutCount(), before);
}

TEST_F(EMClientManageTest, LogoutCancelsALoginUnderWay) {
    // The fake holds each login for 10 s, leaving time for a logout to arrive while the login is
    // under way.
    service_.SetLoginDelay(10s);
    CEMClientManage manage;
    ASSERT_TRUE(manage.InitEMClient());
    std::string error;
    bool loggedIn = true;
    std::jthread login([&] { loggedIn = manage.Login("cand1", "secret", error); });
    // Waits until the login has reached the service, so Logout really meets a login in progress.
    while (service_.LoginCount() == 0) {
        std::this_thread::sleep_for(5ms);
    }
    const auto start = std::chrono::steady_clock::now();
    manage.Logout();
    login.join();
    // Well under the 10 s delay, so the logout ended the pending login instead of waiting for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(loggedIn);
    EXPECT_FALSE(manage.IsLoggedIn());
}

} // namespace
