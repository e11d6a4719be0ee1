// The end-to-end runs' session: what a program started in it sees of its peers, and that its
// broker carries a proctor's command to the candidate and nobody else's.

#include "tests/e2e/exam_session.h"
#include "tests/launcher/child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using qs::test::ChildProcess;
using qs::test::ExamSession;

// Runs qsexam_info with the session's environment and checks that it reports the session's
// folders, including the trailing "/" that ProgramEnvironment adds, and the file camera's name.
TEST(ExamSessionTest, ProgramStartedInTheSessionUsesItsFoldersSettingsAndFileCamera) {
    ExamSession session;
    ASSERT_TRUE(session.Start()) << session.Error();
    ChildProcess info((ExamSession::BinFolder() / "qsexam_info").string(), {},
                      session.ProgramEnvironment(), session.Root() / "info");
    // Wait's optional result equals 0 only after a clean exit, so a timeout fails here as well.
    ASSERT_EQ(info.Wait(std::chrono::seconds(60)), 0) << info.Stderr();
    const std::string out = info.Stdout();
    EXPECT_NE(out.find("program folder: " + session.ProgramFolder().string() + "/"),
              std::string::npos)
        << out;
    // The label and its padding are matched literally against qsexam_info's output.
    EXPECT_NE(out.find("data folder:    " + session.DataFolder().string() + "/"), std::string::npos)
        << out;
    EXPECT_NE(out.find("演示摄像头"), std::string::npos) << out;
    // The start data the program will read is there, and its settings name the session's peers.
    EXPECT_TRUE(std::filesystem::exists(session.ProgramFolder() / "UserExamInfo.db"));
    const std::string config = qs::test::ReadWholeFile(session.ProgramFolder() / "config.ini");
    // The port is the one the broker chose, so this proves that LayOutProgramFolder's rewrite of
    // config.ini reached the copy.
    EXPECT_NE(config.find("PORT=" + std::to_string(session.Broker().Port())), std::string::npos);
    const std::string services = qs::test::ReadWholeFile(session.ProgramFolder() / "services.ini");
    EXPECT_NE(services.find("sign_on=" + session.Sim().BaseUrl()), std::string::npos);
}

// The blinking camera: a sequence of the made pictures that the program lists as its camera,
// with the face libraries and their models in the program folder.
TEST(ExamSessionTest, BlinkingCameraIsASequenceTheProgramListsBesideTheFaceLibraries) {
    // Checked first so that a build without models fails with this message rather than with
    // Start's error.
    ASSERT_TRUE(std::filesystem::exists(ExamSession::BinFolder() / "models/encrypted_x86model"))
        << "the build packed no face models";
    ExamSession session;
    session.SetCamera(ExamSession::Camera::Blinking);
    ASSERT_TRUE(session.Start()) << session.Error();
    std::string cameras;
    // Keeps the last QSEXAM_FAKE_CAMERAS entry found, which is the one ProgramEnvironment added.
    for (const std::string& entry : session.ProgramEnvironment()) {
        if (entry.rfind("QSEXAM_FAKE_CAMERAS=", 0) == 0) {
            cameras = entry;
        }
    }
    const std::string open = (session.Root() / "camera/open.png").string();
    const std::string shut = (session.Root() / "camera/shut.png").string();
    // The sequence lists the open picture 10 times, then the shut picture 6 times, both under the
    // session's camera folder.
    EXPECT_EQ(cameras, "QSEXAM_FAKE_CAMERAS=演示摄像头=" + open + "*10," + shut + "*6");
    EXPECT_TRUE(std::filesystem::exists(open));
    EXPECT_TRUE(std::filesystem::exists(shut));
    for (const char* name : {"libface_detect_api.so", "liblive_detect_api.so",
                             "models/encrypted_x86model/lefteye.bin"}) {
        EXPECT_TRUE(std::filesystem::exists(session.ProgramFolder() / name)) << name;
    }
    ChildProcess info((ExamSession::BinFolder() / "qsexam_info").string(), {},
                      session.ProgramEnvironment(), session.Root() / "info");
    ASSERT_EQ(info.Wait(std::chrono::seconds(60)), 0) << info.Stderr();
    EXPECT_NE(info.Stdout().find("演示摄像头"), std::string::npos) << info.Stdout();
}

// A candidate's persistent subscription waits offline while two accounts send it commands;
// reconnecting must yield only the proctor's.
TEST(ExamSessionTest, BrokerCarriesTheProctorsCommandToTheCandidateAndRefusesAnotherAccounts) {
    ExamSession session;
    ASSERT_TRUE(session.Start()) << session.Error();
    const std::string port = std::to_string(session.Broker().Port());
    // The trailing "+" matches any one sender segment after "/cmd/", so commands from every
    // account land in the subscription.
    const std::string inbox =
        std::string("mo-lab/moprobe/users/") + ExamSession::kCandidate + "/cmd/+";
    auto candidate_env = session.ProgramEnvironment();
    auto subscribe = [&](std::vector<std::string> extra, const char* name) {
        // -i with a fixed id, -c (keep the session after disconnect) and QoS 1 make the broker
        // queue messages for this client while it is gone.
        std::vector<std::string> args = {"-h", "127.0.0.1",
                                         "-p", port,
                                         "-u", ExamSession::kCandidate,
                                         "-P", session.PasswordOf(ExamSession::kCandidate),
                                         "-i", ExamSession::kCandidate,
                                         "-c", "-q",
                                         "1",  "-t",
                                         inbox};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProcess>("mosquitto_sub", args, candidate_env,
                                              session.Root() / name);
    };
    // The candidate's session exists before anything is sent, so what is sent waits for it.
    auto first = subscribe({"-E"}, "subscribe");
    ASSERT_EQ(first->Wait(std::chrono::seconds(15)), 0) << first->Stderr();

    auto send = [&](const char* account, const char* action, const char* name) {
        auto env = session.ProgramEnvironment();
        env.push_back("QS_IM_PASSWORD=" + session.PasswordOf(account));
        ChildProcess sender((ExamSession::BinFolder() / "im_send").string(),
                            {"--host", "127.0.0.1", "--port", port, "--appkey",
                             ExamSession::kAppKey, "--user", account, "--to",
                             ExamSession::kCandidate, "--action", action},
                            env, session.Root() / name);
        return sender.Wait(std::chrono::seconds(30));
    };
    // The other account's exit code is not asserted: the broker refuses its command, and the check
    // is on what the candidate gets.
    send(ExamSession::kOtherAccount, "CMD_EXAM_SCREEN_CAPTURE", "send_other");
    ASSERT_EQ(send(ExamSession::kProctor, "CMD_APP_ALERT", "send_proctor"), 0);

    // Reconnects with the same id to collect the queued message; -C 1 stops after one message, -W
    // 15 gives up after 15 seconds, and -v prints the topic before the payload.
    auto received = subscribe({"-C", "1", "-W", "15", "-v"}, "receive");
    ASSERT_EQ(received->Wait(std::chrono::seconds(30)), 0) << received->Stderr();
    const std::string message = received->Stdout();
    // The topic ends in the sender's name, followed by the space that -v puts before the payload.
    EXPECT_NE(message.find("/cmd/proctor1 "), std::string::npos) << message;
    EXPECT_NE(message.find("CMD_APP_ALERT"), std::string::npos) << message;
    // The other account's command was sent first, so had it been queued, -C 1 would have printed
    // it instead of the alert.
    EXPECT_EQ(message.find("CMD_EXAM_SCREEN_CAPTURE"), std::string::npos) << message;
}

} // namespace

namespace {

// A road that fails: its session writes a log into the data folder, as the program would, and
// the road then fails. Run only by the test below, in a process of its own.
TEST(ExamSessionTest, DISABLED_ARoadThatFails) {
    // Run only by AFailedRoadKeepsTheProgramsLogsAndSaysWhere, which passes the flag that runs
    // disabled tests.
    ExamSession session;
    ASSERT_TRUE(session.Start()) << session.Error();
    std::filesystem::create_directories(session.DataFolder() / "log");
    std::ofstream(session.DataFolder() / "log" / "base.txt") << "what the program wrote\r\n";
    // The parent test finds the kept folder by this exact prefix.
    std::printf("session folder: %s\n", session.Root().c_str());
    // The failure is recorded before the session is destroyed, so the destructor sees it and keeps
    // the folders.
    ADD_FAILURE() << "the road failed on purpose";
}

// A failed road keeps its session's folders, the program's logs among them, for the failure's
// report, and says where they are; a road that passes leaves nothing behind.
TEST(ExamSessionTest, AFailedRoadKeepsTheProgramsLogsAndSaysWhere) {
    // The process id keeps concurrent runs from sharing the scratch folder.
    const auto scratch = std::filesystem::path(::testing::TempDir()) /
                         ("qs-failed-road-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    std::vector<std::string> env;
    // The child gets this process's whole environment, so DISPLAY and the other variables
    // ProgramEnvironment forwards reach its session too.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        env.emplace_back(*entry);
    }
    // /proc/self/exe runs this same test binary again, filtered to the one disabled test.
    ChildProcess road("/proc/self/exe",
                      {"--gtest_also_run_disabled_tests",
                       "--gtest_filter=ExamSessionTest.DISABLED_ARoadThatFails"},
                      env, scratch / "road");
    const auto code = road.Wait(std::chrono::seconds(120));
    // Only a missing exit status fails here; the failing road is expected to exit nonzero.
    ASSERT_TRUE(code.has_value()) << road.Stderr();
    EXPECT_NE(*code, 0) << "the road was meant to fail";
    const std::string out = road.Stdout() + road.Stderr();
    const auto at = out.find("session folder: ");
    ASSERT_NE(at, std::string::npos) << out;
    // 16 is the length of "session folder: "; the path runs from there to the end of that line.
    const std::string folder = out.substr(at + 16, out.find('\n', at) - at - 16);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) / "data/log/base.txt"))
        << folder << "\n"
        << out;
    // The destructor's stderr message must name the same folder that the road printed.
    EXPECT_NE(out.find("kept for the failure's report: " + folder), std::string::npos) << out;
    std::error_code ignored;
    // The kept folder is removed here, since the child left it behind on purpose.
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::remove_all(scratch, ignored);
}

TEST(ExamSessionTest, APassingRoadLeavesNoFolderBehind) {
    std::filesystem::path root;
    {
        ExamSession session;
        ASSERT_TRUE(session.Start()) << session.Error();
        root = session.Root();
        ASSERT_TRUE(std::filesystem::exists(root));
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

} // namespace
