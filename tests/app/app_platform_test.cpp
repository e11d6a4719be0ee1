#include "app/internet_settings_fixes.h"
#include "tests/support/test_paths.h"
#include "app/qs_web_exam_system_app.h"
#include "foundation/text_helpers.h"
#include "platform/win/debug_output.h"
#include "platform/win/desktop_shortcut.h"
#include "platform/win/single_instance.h"
#include "net/net_settings.h"
#include "net/operate_db.h"
#include "tools/start_data/start_data_writer.h"
#include "tests/net/net_test_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib-unix.h>
#include <glib.h>

#include <dlfcn.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace qs::win {

// Failures name the lock's answers.
void PrintTo(SingleInstanceLock::Result result, std::ostream* out) {
    *out << (result == SingleInstanceLock::Result::Acquired        ? "Acquired"
             : result == SingleInstanceLock::Result::HeldElsewhere ? "HeldElsewhere"
                                                                   : "Unavailable");
}

void PrintTo(SingleInstanceLock::Told told, std::ostream* out) {
    *out << (told == SingleInstanceLock::Told::Shown      ? "Shown"
             : told == SingleInstanceLock::Told::NotShown ? "NotShown"
                                                          : "NoAnswer");
}

} // namespace qs::win

namespace {

using qs::win::RegistryStore;

class InternetSettingsFixesTest : public testing::Test {
protected:
    void TearDown() override { RegistryStore::ClearInjectedFailures(); }
    qs::test::NetTestFolders folders_;
};

TEST_F(InternetSettingsFixesTest, ClearsTheAutomaticDetectionBitOfTheConnectionFlags) {
    struct Case {
        uint8_t flags;
        uint8_t expected;
        bool written;
    };
    const Case cases[] = {{9, 1, true}, {11, 3, true}, {15, 7, true}, {8, 8, false}, {1, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.flags));
        const RegistryStore user = UserRegistry();
        std::filesystem::remove(WideToUtf8(user.StoreFile()));
        std::vector<uint8_t> settings = {0x46, 0, 0, 0, 0x05, 0, 0, 0, c.flags, 0, 0, 0, 0x0a};
        ASSERT_EQ(user.CreateKey(kConnectionsKey), qs::win::kRegistrySuccess);
        ASSERT_EQ(user.SetBinary(kConnectionsKey, L"DefaultConnectionSettings", settings),
                  qs::win::kRegistrySuccess);
        DisableProxyAutoDetect(user);
        std::vector<uint8_t> after;
        ASSERT_EQ(user.QueryBinary(kConnectionsKey, L"DefaultConnectionSettings", &after),
                  qs::win::kRegistrySuccess);
        settings[8] = c.expected;
        EXPECT_EQ(after, settings);
        std::vector<uint8_t> legacy;
        EXPECT_EQ(user.QueryBinary(kConnectionsKey, L"SavedLegacySettings", &legacy) ==
                      qs::win::kRegistrySuccess,
                  c.written);
        if (c.written) {
            EXPECT_EQ(legacy, settings);
        }
    }
}

TEST_F(InternetSettingsFixesTest, AFailedReadIsReportedToTheDebuggerOutput) {
    std::vector<std::string> lines;
    qs::win::SetDebugOutputSink([&lines](const std::string& text) { lines.push_back(text); });
    const RegistryStore user = UserRegistry();
    ASSERT_EQ(user.CreateKey(kConnectionsKey), qs::win::kRegistrySuccess);
    DisableProxyAutoDetect(user); // no value
    qs::win::SetDebugOutputSink({});
    EXPECT_THAT(lines, testing::ElementsAre("GetLastError 2"));
}

TEST_F(InternetSettingsFixesTest, AZoneMapWriteDeniedForTheMachineLeavesTheUserAlone) {
    const RegistryStore machine = MachineRegistry();
    const RegistryStore user = UserRegistry();
    RegistryStore::InjectFailure(kZoneMapKey, qs::win::RegistryOperation::Write,
                                 qs::win::kRegistryAccessDenied);
    DisableZoneMapAutoDetect(machine, user);
    uint32_t value = 7;
    EXPECT_EQ(user.QueryDword(kZoneMapKey, L"AutoDetect", &value), qs::win::kRegistryNotFound);

    RegistryStore::ClearInjectedFailures();
    DisableZoneMapAutoDetect(machine, user);
    EXPECT_EQ(machine.QueryDword(kZoneMapKey, L"AutoDetect", &value), qs::win::kRegistrySuccess);
    EXPECT_EQ(value, 0u);
    value = 7;
    EXPECT_EQ(user.QueryDword(kZoneMapKey, L"AutoDetect", &value), qs::win::kRegistrySuccess);
    EXPECT_EQ(value, 0u);
}

TEST(DesktopShortcutTest, WritesALauncherNamedFromTheSettingsAndRewritesItEachStart) {
    qs::test::NetTestFolders folders;
    const std::filesystem::path home = folders.Root() / "home";
    std::filesystem::create_directories(home / "Desktop");
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DESKTOP_DIR");
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);

    EXPECT_EQ(DesktopShortcutName(), L"考试客户端");
    const std::string target = "/opt/qs exam/QSExam";
    const std::string path =
        qs::win::CreateDesktopShortcut(target, WideToUtf8(DesktopShortcutName()));
    EXPECT_EQ(path, (home / "Desktop" / "考试客户端.desktop").string());
    std::ifstream in(path);
    const std::string entry((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(entry, "[Desktop Entry]\nType=Application\nName=考试客户端\nExec=\"/opt/qs "
                     "exam/QSExam\"\nTerminal=false\n");

    // Named by ApplictionName.ini, and written again over an old one.
    qs::test::NetTestFolders::WriteFile(folders.Program() / "ApplictionName.ini",
                                        "[system]\r\nname=学校考试\r\n");
    EXPECT_EQ(DesktopShortcutName(), L"学校考试");
    const std::string named = (home / "Desktop" / "学校考试.desktop").string();
    qs::test::NetTestFolders::WriteFile(named, "old");
    EXPECT_EQ(qs::win::CreateDesktopShortcut("/opt/QSExam", "学校考试"), named);
    std::ifstream again(named);
    std::string first;
    std::getline(again, first);
    EXPECT_EQ(first, "[Desktop Entry]");

    // A name that would leave the desktop folder, or nothing to start, writes nothing.
    EXPECT_EQ(qs::win::CreateDesktopShortcut("/opt/QSExam", "../escape"), "");
    EXPECT_EQ(qs::win::CreateDesktopShortcut("", "学校考试"), "");
}

// The lock's folders for the tests: a runtime folder and a fallback folder of their own.
class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        savedRuntime_ = runtime != nullptr ? std::optional<std::string>(runtime) : std::nullopt;
        std::filesystem::create_directories(Runtime());
        std::filesystem::create_directories(Fallback());
        std::filesystem::permissions(Runtime(), std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);
    }
    void TearDown() override {
        if (savedRuntime_) {
            ::setenv("XDG_RUNTIME_DIR", savedRuntime_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    std::filesystem::path Runtime() const { return folders_.Root() / "runtime"; }
    std::filesystem::path Fallback() const { return folders_.Root() / "fallback"; }
    static std::filesystem::perms Mode(const std::filesystem::path& path) {
        return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
    }

    qs::test::NetTestFolders folders_;
    std::optional<std::string> savedRuntime_;
};

// The lock held by another process, as a running program holds it: a child takes it and, unless
// told not to, runs its main context (where the lock's channel is answered) until it is released.
class LockHolder {
public:
    enum class Loop { Runs, Stuck };
    // `shown`: what the holder answers a refused start that tells it.
    LockHolder(const std::string& name, const std::string& dataFolder, Loop loop = Loop::Runs,
               bool shown = false) {
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ != 0) {
            return;
        }
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        qs::win::SingleInstanceLock lock(name, dataFolder);
        lock.SetRefusedStartAnswer([shown] { return shown; });
        const char answer =
            lock.Acquire() == qs::win::SingleInstanceLock::Result::Acquired ? 'y' : 'n';
        (void)!::write(ready_[1], &answer, 1);
        if (loop == Loop::Runs) {
            bool released = false;
            GSource* release = g_unix_fd_source_new(release_[0], G_IO_IN);
            g_source_set_callback(release,
                                  G_SOURCE_FUNC(+[](gint, GIOCondition, gpointer flag) -> gboolean {
                                      *static_cast<bool*>(flag) = true;
                                      return G_SOURCE_REMOVE;
                                  }),
                                  &released, nullptr);
            g_source_attach(release, context);
            while (!released) {
                g_main_context_iteration(context, TRUE);
            }
        } else {
            char done = 0;
            (void)!::read(release_[0], &done, 1);
        }
        ::_exit(0);
    }
    ~LockHolder() {
        Release();
        for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) {
            ::close(fd);
        }
    }
    // Whether the child took the lock.
    bool Acquired() {
        char answer = 0;
        return pid_ > 0 && ::read(ready_[0], &answer, 1) == 1 && answer == 'y';
    }
    // Ends the child, and with it its hold.
    void Release() {
        if (pid_ > 0) {
            (void)!::write(release_[1], "x", 1);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
};

TEST_F(SingleInstanceTest, OnlyOneProcessHoldsTheLockAndItIsFreedWhenThatProcessEnds) {
    const std::string name = "QSExamTest." + std::to_string(::getpid());
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qs::win::SingleInstanceLock lock(name, Fallback().string());
        const char answer =
            lock.Acquire() == qs::win::SingleInstanceLock::Result::Acquired ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        char done = 0;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    {
        qs::win::SingleInstanceLock second(name, Fallback().string());
        EXPECT_EQ(second.Acquire(), qs::win::SingleInstanceLock::Result::HeldElsewhere);
    }
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    qs::win::SingleInstanceLock after(name, Fallback().string());
    EXPECT_EQ(after.Acquire(), qs::win::SingleInstanceLock::Result::Acquired);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
}

// The runtime folder belongs to the session, and a start can be given another one. A start on
// the same data folder is still refused, however that folder is spelled (the program's lock
// name follows the spelling); a start on another data folder is not.
TEST_F(SingleInstanceTest, AnotherRuntimeFolderOnTheSameDataFolderIsRefused) {
    const std::string name = "QSExamTest.data." + std::to_string(::getpid());
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qs::win::SingleInstanceLock lock(name, Fallback().string());
        const char answer =
            lock.Acquire() == qs::win::SingleInstanceLock::Result::Acquired ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        char done = 0;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');

    const std::filesystem::path otherRuntime = folders_.Root() / "runtime-2";
    std::filesystem::create_directories(otherRuntime);
    std::filesystem::permissions(otherRuntime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", otherRuntime.c_str(), 1);
    const std::filesystem::path linked = folders_.Root() / "data-link";
    std::filesystem::create_directory_symlink(Fallback(), linked);
    const std::filesystem::path otherData = folders_.Root() / "other-data";
    std::filesystem::create_directories(otherData);
    struct Case {
        std::string dataFolder;
        qs::win::SingleInstanceLock::Result expected;
    };
    const Case cases[] = {
        {Fallback().string(), qs::win::SingleInstanceLock::Result::HeldElsewhere},
        {Fallback().string() + "/", qs::win::SingleInstanceLock::Result::HeldElsewhere},
        {linked.string() + "/", qs::win::SingleInstanceLock::Result::HeldElsewhere},
        {otherData.string(), qs::win::SingleInstanceLock::Result::Acquired},
    };
    int spelling = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataFolder);
        qs::win::SingleInstanceLock second(name + "." + std::to_string(spelling++), c.dataFolder);
        EXPECT_EQ(second.Acquire(), c.expected);
    }

    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    qs::win::SingleInstanceLock after(name, linked.string());
    EXPECT_EQ(after.Acquire(), qs::win::SingleInstanceLock::Result::Acquired);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
}

} // namespace

namespace {

// The browser engine brings the system SQLite into the program: the start data are still read
// by SQLCipher itself (in sanitized builds too), never crashing in the other library.
// The start data hold the candidate's start token: whoever else could read the file could sign
// forms as the candidate. Written with a permissive file-creation mask, it is still the user's
// alone, also when it replaces an old file that was readable by others.
TEST(StartDataWriterTest, TheStartDataAreReadableByTheUserAlone) {
    qs::test::NetTestFolders folders;
    const std::filesystem::path path = folders.Program() / "UserExamInfo.db";
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        ::umask(022);
        qs::test::NetTestFolders::WriteFile(path, "old");
        ::chmod(path.c_str(), 0644);
        std::string error;
        const bool written = qs::tools::WriteStartDatabase(
            path.string(), "key",
            {{std::string("tk"), std::string("1"), std::string("n"), std::string("0")}}, error);
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::mask,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The build puts the key material beside the program readable by the building user alone.
TEST(ProgramFolderTest, TheBuildsKeysAreTheUsersAlone) {
    for (const char* name : {"security.ini", "form_sign_key.pem"}) {
        const std::filesystem::path path = qs::test::BinaryDir() / "bin" / name;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::mask,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << path;
    }
}

TEST(StartDataBesideTheEnginesSqliteTest, AreReadWithTheSystemSqliteLoaded) {
    qs::test::NetTestFolders folders;
    // The file is written by a child, so that this process loads SQLCipher only after the
    // system SQLite, as the program does.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        std::string error;
        const bool written = qs::tools::WriteStartDatabase(
            (folders.Program() / "UserExamInfo.db").string(), qs::net::GetLocalDatabaseKey(),
            {{std::string("tk"), std::string("1"), std::string("n"), std::string("0")}}, error);
        ::_exit(written ? 0 : 1);
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_NE(dlopen("libsqlite3.so.0", RTLD_NOW | RTLD_GLOBAL), nullptr);
    COperateDb db((folders.Program() / "UserExamInfo.db").wstring());
    std::wstring schoolId, schoolName, token, dbError;
    bool third = false;
    ASSERT_TRUE(db.GetUserBaseInfo(schoolId, schoolName, token, third, dbError))
        << WideToUtf8(dbError);
    EXPECT_EQ(schoolId, L"1");
    EXPECT_EQ(token, L"tk");
}

// The lock files can be removed while the program holds them (`rm instance.lock` in the data
// folder, the session's file too): the next start on that data folder is still refused, as the
// data folder itself is held. Once the holder ends, a start takes the lock again.
TEST_F(SingleInstanceTest, ARemovedLockFileDoesNotLetASecondStartIn) {
    const std::string name = "QSExamTest.removed." + std::to_string(::getpid());
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qs::win::SingleInstanceLock lock(name, Fallback().string());
        const char answer =
            lock.Acquire() == qs::win::SingleInstanceLock::Result::Acquired ? 'y' : 'n';
        (void)!::write(ready[1], &answer, 1);
        char done = 0;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y');
    const std::filesystem::path dataFile = Fallback() / "instance.lock";
    const std::filesystem::path sessionFile = Runtime() / "QSWebExamSystem" / (name + ".lock");
    ASSERT_TRUE(std::filesystem::exists(dataFile));
    ASSERT_TRUE(std::filesystem::exists(sessionFile));

    const std::filesystem::path otherRuntime = folders_.Root() / "runtime-2";
    std::filesystem::create_directories(otherRuntime);
    std::filesystem::permissions(otherRuntime, std::filesystem::perms::owner_all);
    struct Case {
        const char* what;
        std::vector<std::filesystem::path> removed;
        std::filesystem::path runtime;
    };
    const Case cases[] = {
        {"the data folder's file, another session", {dataFile}, otherRuntime},
        {"both files, the same session", {dataFile, sessionFile}, Runtime()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::filesystem::path& file : c.removed) {
            std::filesystem::remove(file);
        }
        ::setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        qs::win::SingleInstanceLock second(name, Fallback().string());
        EXPECT_EQ(second.Acquire(), qs::win::SingleInstanceLock::Result::HeldElsewhere);
    }
    ::setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);

    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    qs::win::SingleInstanceLock after(name, Fallback().string());
    EXPECT_EQ(after.Acquire(), qs::win::SingleInstanceLock::Result::Acquired);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
}

// Another local account gets in first, in every way it can: it binds the socket name a lock
// would use and tries to make the lock's folder and file. The candidate's start still holds the
// lock.
TEST_F(SingleInstanceTest, AnotherAccountCannotTakeTheLockFirst) {
    const std::string name = "QSExamTest.squat." + std::to_string(::getpid());
    const uid_t candidate = ::getuid();
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::getuid() == 0 && ::setuid(65534) != 0) {
            ::_exit(1);
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const std::string abstractName = name + "." + std::to_string(candidate);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, abstractName.data(), abstractName.size());
        (void)!::bind(
            fd, reinterpret_cast<const sockaddr*>(&address),
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size()));
        // As another account (the tests run as root in CI) it also goes for the lock's files.
        for (const std::filesystem::path& folder : {Runtime(), Fallback()}) {
            if (candidate != 0) {
                break;
            }
            ::mkdir((folder / "QSWebExamSystem").c_str(), 0777);
            const int file = ::open((folder / "QSWebExamSystem" / (name + ".lock")).c_str(),
                                    O_RDWR | O_CREAT, 0666);
            if (file >= 0) {
                ::flock(file, LOCK_EX | LOCK_NB);
            }
        }
        (void)!::write(ready[1], "x", 1);
        char done = 0;
        (void)!::read(release[0], &done, 1);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    {
        qs::win::SingleInstanceLock lock(name, Fallback().string());
        EXPECT_EQ(lock.Acquire(), qs::win::SingleInstanceLock::Result::Acquired);
    }
    (void)!::write(release[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        ::close(fd);
    }
}

// The lock lives in a folder only the user can enter: the runtime folder when it is the user's
// own and closed to others, else the fallback folder, narrowed to the user.
TEST_F(SingleInstanceTest, TheLockLivesInAFolderOnlyTheUserCanEnter) {
    {
        qs::win::SingleInstanceLock lock("QSExamTest.private", Fallback().string());
        ASSERT_EQ(lock.Acquire(), qs::win::SingleInstanceLock::Result::Acquired);
        EXPECT_EQ(lock.Path(), (Runtime() / "QSWebExamSystem/QSExamTest.private.lock").string());
        EXPECT_EQ(Mode(Runtime() / "QSWebExamSystem"), std::filesystem::perms::owner_all);
        EXPECT_EQ(Mode(lock.Path()),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // A runtime folder others may enter is no place for it.
    std::filesystem::permissions(Runtime(), std::filesystem::perms::all);
    std::filesystem::permissions(Fallback(), std::filesystem::perms::all);
    {
        qs::win::SingleInstanceLock lock("QSExamTest.private", Fallback().string());
        ASSERT_EQ(lock.Acquire(), qs::win::SingleInstanceLock::Result::Acquired);
        EXPECT_EQ(lock.Path(), (Fallback() / "QSWebExamSystem/QSExamTest.private.lock").string());
        EXPECT_EQ(Mode(Fallback()), std::filesystem::perms::owner_all);
        EXPECT_EQ(Mode(Fallback() / "QSWebExamSystem"), std::filesystem::perms::owner_all);
    }
    // A lock file that is a link somewhere else is not followed, neither the session's nor the
    // data folder's.
    std::filesystem::remove(Fallback() / "QSWebExamSystem/QSExamTest.linked.lock");
    std::filesystem::create_symlink(folders_.Root() / "elsewhere",
                                    Fallback() / "QSWebExamSystem/QSExamTest.linked.lock");
    std::filesystem::remove(Fallback() / "instance.lock");
    std::filesystem::create_symlink(folders_.Root() / "elsewhere-data",
                                    Fallback() / "instance.lock");
    // The data folder itself still holds the lock.
    qs::win::SingleInstanceLock linked("QSExamTest.linked", Fallback().string());
    EXPECT_EQ(linked.Acquire(), qs::win::SingleInstanceLock::Result::Acquired);
    EXPECT_FALSE(std::filesystem::exists(folders_.Root() / "elsewhere"));
    EXPECT_FALSE(std::filesystem::exists(folders_.Root() / "elsewhere-data"));
}

// The data folder is renamed away while the program holds it, and a new folder is made at its
// path (`mv`, then `mkdir`): that folder is no free one. A start on the path is refused while the
// holder runs, also with a runtime folder of its own; so is a start on the folder's new path. A
// start on another data folder is not, and once the holder ends the path is free again.
TEST_F(SingleInstanceTest, ADataFolderRenamedAwayDoesNotLetASecondStartIn) {
    const std::string name = "QSExamTest.renamed." + std::to_string(::getpid());
    LockHolder holder(name, Fallback().string());
    ASSERT_TRUE(holder.Acquired());
    const std::filesystem::path moved = folders_.Root() / "fallback-moved";
    std::filesystem::rename(Fallback(), moved);
    std::filesystem::create_directories(Fallback());

    const std::filesystem::path otherRuntime = folders_.Root() / "runtime-2";
    std::filesystem::create_directories(otherRuntime);
    std::filesystem::permissions(otherRuntime, std::filesystem::perms::owner_all);
    const std::filesystem::path otherData = folders_.Root() / "other-data";
    std::filesystem::create_directories(otherData);
    struct Case {
        const char* what;
        std::string name;
        std::filesystem::path dataFolder;
        std::filesystem::path runtime;
        qs::win::SingleInstanceLock::Result expected;
    };
    const Case cases[] = {
        {"the new folder at the path, another runtime folder", name, Fallback(), otherRuntime,
         qs::win::SingleInstanceLock::Result::HeldElsewhere},
        {"the new folder at the path, the same runtime folder", name, Fallback(), Runtime(),
         qs::win::SingleInstanceLock::Result::HeldElsewhere},
        {"the renamed folder at its new path", name + ".moved", moved, otherRuntime,
         qs::win::SingleInstanceLock::Result::HeldElsewhere},
        {"another data folder", name + ".other", otherData, otherRuntime,
         qs::win::SingleInstanceLock::Result::Acquired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        qs::win::SingleInstanceLock second(c.name, c.dataFolder.string());
        EXPECT_EQ(second.Acquire(), c.expected);
    }

    holder.Release();
    ::setenv("XDG_RUNTIME_DIR", otherRuntime.c_str(), 1);
    qs::win::SingleInstanceLock after(name, Fallback().string());
    EXPECT_EQ(after.Acquire(), qs::win::SingleInstanceLock::Result::Acquired);
}

// What a holder answers tells a start whose every lock was free whether it is refused: the folder
// the holder locked and the one at its path now (its own, or one made there after a rename) are
// kept; any other folder (one at the same path of another mount namespace) is another data folder.
TEST(SingleInstanceRulesTest, AStartIsRefusedWhenItsFolderIsOneTheHolderKeeps) {
    using qs::win::FolderIdentity;
    const FolderIdentity locked{5, 100};
    const FolderIdentity madeSince{5, 200};
    const FolderIdentity elsewhere{7, 100};
    struct Case {
        const char* what;
        std::optional<FolderIdentity> held;
        std::optional<FolderIdentity> atHolderPath;
        std::optional<FolderIdentity> asker;
        bool refused;
    };
    const Case cases[] = {
        {"the holder's folder, still at its path", locked, locked, locked, true},
        {"a folder made at the path after a rename", locked, madeSince, madeSince, true},
        {"the renamed folder itself", locked, madeSince, locked, true},
        {"another folder, the holder's at its path", locked, locked, elsewhere, false},
        {"another folder, the holder's renamed away", locked, madeSince, elsewhere, false},
        {"the same inode on another device", locked, locked, FolderIdentity{6, 100}, false},
        {"nothing at the holder's path any more", locked, std::nullopt, madeSince, false},
        {"the holder locked no folder", std::nullopt, madeSince, madeSince, true},
        {"the holder knows no folder", std::nullopt, std::nullopt, madeSince, true},
        {"the start knows no folder", locked, locked, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qs::win::HolderKeepsFolder(c.held, c.atHolderPath, c.asker), c.refused);
    }
}

// A refused start tells the holder through the lock's channel and learns whether the holder shows
// the candidate the notice; a holder whose main loop does not run, or no holder at all, gives no
// answer within the start's bound.
TEST_F(SingleInstanceTest, ARefusedStartTellsTheHolderAndHearsWhetherItShowsTheNotice) {
    using Told = qs::win::SingleInstanceLock::Told;
    struct Case {
        const char* what;
        LockHolder::Loop loop;
        bool shown;
        Told expected;
    };
    const Case cases[] = {
        {"the holder shows it", LockHolder::Loop::Runs, true, Told::Shown},
        {"the holder cannot show it", LockHolder::Loop::Runs, false, Told::NotShown},
        {"the holder's loop does not run", LockHolder::Loop::Stuck, true, Told::NoAnswer},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name =
            "QSExamTest.told." + std::to_string(::getpid()) + "." + std::to_string(round++);
        LockHolder holder(name, Fallback().string(), c.loop, c.shown);
        ASSERT_TRUE(holder.Acquired());
        qs::win::SingleInstanceLock second(name, Fallback().string());
        ASSERT_EQ(second.Acquire(), qs::win::SingleInstanceLock::Result::HeldElsewhere);
        EXPECT_EQ(second.TellHolder(std::chrono::milliseconds(500)), c.expected);
        holder.Release();
        EXPECT_EQ(second.TellHolder(std::chrono::milliseconds(500)), Told::NoAnswer)
            << "nobody holds the lock";
    }
}

} // namespace
