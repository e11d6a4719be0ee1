/*
 * Tests the im_send tool in two ways. ParseImSendOptions is called directly to check the fields it
 * fills, and that every incomplete or malformed argument list is refused with an error message.
 * The built binary is then spawned against a local broker, and its exit code shows whether a send
 * was refused, failed to parse, or was delivered. RunImSend passes the password through the
 * QS_IM_PASSWORD environment variable, never as an argument. The delivery test logs a candidate
 * client in before the successful send, so a recording listener can catch the command and its
 * attribute.
 */
#include "platform/im/em_client.h"
#include "tests/support/test_paths.h"
#include "tests/platform/im/mosquitto_broker.h"
#include "tests/platform/im/recording_listener.h"
#include "tools/im_send/im_send_options.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

// POSIX does not declare this in any header; RunImSend copies it to build the child's environment.
extern char** environ;

namespace qs::tools {
namespace {

using namespace std::chrono_literals;

TEST(ImSendOptions, ReadsTheCommandLine) {
    const std::string attrFile =
        (std::filesystem::temp_directory_path() / "im_send_test_attr.json").string();
    // The file holds a JSON value that --attr-file must load, unchanged, as the value of the named
    // attribute.
    std::ofstream(attrFile) << R"({"alert":{"title":"t"}})";
    ImSendOptions options;
    std::string error;
    // The password arrives as its own argument, not from the list. "a=b=c" splits at the first '='
    // only, as the checks below show.
    ASSERT_TRUE(ParseImSendOptions({"--to", "cand1", "--action", "CMD_APP_ALERT", "--attr", "a=b=c",
                                    "--attr-file", "alertData=" + attrFile, "--port", "1999",
                                    "--appkey", "o#a"},
                                   "pw", options, error))
        << error;
    EXPECT_EQ(options.candidate, "cand1");
    EXPECT_EQ(options.account.port, 1999);
    EXPECT_EQ(options.account.password, "pw");
    // Attributes keep the order they were given, whether they came from --attr or --attr-file.
    ASSERT_EQ(options.attributes.size(), 2u);
    EXPECT_EQ(options.attributes[0], (std::pair<std::string, std::string>{"a", "b=c"}));
    EXPECT_EQ(options.attributes[1].second, R"({"alert":{"title":"t"}})");
    std::filesystem::remove(attrFile);

    // Each case lacks exactly one thing or adds one bad thing: no password, no --to, no --action,
    // no --appkey, port 0, an --attr with no '=', a --password on the command line, or a --to with
    // no value.
    struct Case {
        std::vector<std::string> args;
        const char* password;
    } const bad[] = {
        {{"--to", "c", "--action", "A", "--appkey", "o#a"}, nullptr},
        {{"--action", "A", "--appkey", "o#a"}, "pw"},
        {{"--to", "c", "--appkey", "o#a"}, "pw"},
        {{"--to", "c", "--action", "A"}, "pw"},
        {{"--to", "c", "--action", "A", "--appkey", "o#a", "--port", "0"}, "pw"},
        {{"--to", "c", "--action", "A", "--appkey", "o#a", "--attr", "novalue"}, "pw"},
        {{"--to", "c", "--action", "A", "--appkey", "o#a", "--password", "x"}, "pw"},
        {{"--to"}, "pw"},
    };
    for (const Case& c : bad) {
        // options and error are reused across cases. The argument count printed on failure tells
        // which case went wrong.
        EXPECT_FALSE(ParseImSendOptions(c.args, c.password, options, error)) << c.args.size();
        EXPECT_FALSE(error.empty());
    }
}

// Returns the child's exit code, or -1 if the spawn fails or the child does not exit normally.
int RunImSend(std::vector<std::string> args, const std::string& password) {
    std::string program = qs::test::BinaryDir().string() + "/bin/im_send";
    // The argv pointers point into program and args, which must outlive posix_spawn. That is why
    // args is taken by value and not const.
    std::vector<char*> argv{program.data()};
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // The given password comes first, and any inherited QS_IM_PASSWORD is dropped, so the child
    // sees only this one.
    std::vector<std::string> env{"QS_IM_PASSWORD=" + password};
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("QS_IM_PASSWORD=", 0) != 0) {
            env.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the full path built above is needed.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ImSend, DeliversACommandToTheCandidate) {
    const std::string appKey = "test-org#exam";
    // The flag is true only for proctor1, the one account whose send succeeds below.
    qs::test::MosquittoBroker broker(appKey, {{"proctor1", "p-secret", true},
                                              {"cand1", "c-secret", false},
                                              {"cand2", "d-secret", false}});
    ASSERT_TRUE(broker.Start()) << broker.Error();
    // A candidate account may log in but not write into an inbox, not even its
    // own: the broker refuses the message and im_send fails instead of saying
    // "sent". This runs before the candidate's client logs in, since the
    // broker ties a session to its account and the same account logging in
    // again takes that session over.
    EXPECT_EQ(RunImSend({"--to", "cand1", "--port", std::to_string(broker.Port()), "--appkey",
                         appKey, "--user", "cand1", "--action", "CMD_APP_ALERT"},
                        "c-secret"),
              1);
    auto configs =
        std::make_shared<qs::im::EMChatConfigs>(broker.Folder(), broker.Folder(), appKey, 0);
    configs->setServerAddress("127.0.0.1", broker.Port());
    configs->setRequireDeliveryAck(true);
    configs->setCheckSender(true);
    qs::im::EMClientPtr client = qs::im::EMClient::create(configs);
    qs::test::RecordingListener listener;
    client->getChatManager().addListener(&listener);
    ASSERT_EQ(client->login("cand1", "c-secret")->mErrorCode, 0);

    const std::vector<std::string> common{
        "--to",     "cand1", "--port", std::to_string(broker.Port()),
        "--appkey", appKey,  "--user", "proctor1"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // A wrong password is a refused send, so the exit code is 1.
    EXPECT_EQ(RunImSend(with({"--action", "CMD_EXAM_SCREEN_CAPTURE", "--attr",
                              "captureConfig={\"n\":1}"}),
                        "wrong"),
              1);
    // --action with no value fails parsing. That gives exit code 2, apart from the 1 of refused
    // sends.
    EXPECT_EQ(RunImSend(with({"--action"}), "p-secret"), 2);
    // Another candidate may not write into this one's inbox either, and its
    // connection leaves the logged-in candidate's session alone: the proctor's
    // command below still reaches it.
    EXPECT_EQ(RunImSend({"--to", "cand1", "--port", std::to_string(broker.Port()), "--appkey",
                         appKey, "--user", "cand2", "--action", "CMD_APP_ALERT"},
                        "d-secret"),
              1);
    EXPECT_EQ(RunImSend(with({"--action", "CMD_EXAM_SCREEN_CAPTURE", "--attr",
                              "captureConfig={\"n\":1}"}),
                        "p-secret"),
              0);
    // Waits up to five seconds for one record of kind "cmd". The size check after it shows that no
    // refused send slipped through.
    ASSERT_TRUE(listener.WaitFor("cmd", 1, 5s));
    const auto commands = listener.Commands();
    ASSERT_EQ(commands.size(), 1u);
    std::string text;
    // The attribute value must arrive exactly as it was typed on the command line.
    ASSERT_TRUE(commands[0]->ext().at("captureConfig")->readText(text));
    EXPECT_EQ(text, "{\"n\":1}");
    client->logout();
}

} // namespace
} // namespace qs::tools
