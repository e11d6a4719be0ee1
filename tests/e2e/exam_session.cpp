/*
 * Builds a self-contained exam run in a fresh temporary folder. The constructor picks the folder
 * and the accounts. Start brings up the platform simulator and the mosquitto broker, copies the
 * program folder and rewrites its settings to point at them, writes the start data and, for the
 * blinking camera, makes the picture sequence. Each step of Start needs the one before it: the
 * broker's port goes into config.ini, the start data lands in the copied folder, and the blinking
 * pictures need the linked face libraries. ProgramEnvironment gives every child process the same
 * folders and camera, and the destructor stops the peers, then removes or keeps the folder by the
 * test's result.
 */
#include "tests/e2e/exam_session.h"
#include "tests/support/test_paths.h"

#include "tests/launcher/child_process.h"
#include "tests/support/models_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qs::test {

namespace fs = std::filesystem;

namespace {

// Reads 12 bytes and writes each as two lowercase hex digits, so the password is 24 characters
// long; a byte of 0x0a becomes "0a".
std::string RandomPassword() {
    unsigned char bytes[12] = {};
    std::ifstream random("/dev/urandom", std::ios::binary);
    random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    std::string text;
    for (unsigned char b : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// Sets `key=value` in [section] of an INI text, keeping every other line as it is; false when
// the key is not there (the shipped file changed shape, and the run would point elsewhere).
bool SetIniValue(std::string& text, const std::string& section, const std::string& key,
                 const std::string& value) {
    // The section header "[IM]" gives current = "IM": find(']') is 3, so substr(1, 2) takes the
    // two letters between the brackets.
    std::istringstream in(text);
    std::string out;
    std::string line;
    std::string current;
    bool set = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.front() == '[') {
            current = line.substr(1, line.find(']') - 1);
        } else if (current == section && line.rfind(key + "=", 0) == 0) {
            line = key + "=" + value;
            set = true;
        }
        // Every line is written back with "\n", so a last line without a newline gains one.
        out += line + "\n";
    }
    text = out;
    return set;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so SetIniValue then finds no key and
    // the caller fails with its own message.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream state after the write is the only check, so a file that could not be opened or
    // written reports false.
    return static_cast<bool>(out);
}

// The face picture the file camera shows.
fs::path SharedFacePicture() {
    // lexically_normal folds any "." and ".." segments of the models folder, so the camera setting
    // is one plain path.
    return (qs::test::ModelsFolder() / "face-centred-640x480.png").lexically_normal();
}

} // namespace

namespace {

platform_sim::Options SimOptions(int receiveBufferBytes) {
    platform_sim::Options options;
    // A value of 0 leaves the simulator on the system's receive buffer.
    options.receive_buffer_bytes = receiveBufferBytes;
    // The platform checks signed forms with the public half of the key the program signs with.
    options.form_key_file =
        (qs::test::SourceDir() / "resources/program/form_sign_key.pem").string();
    return options;
}

} // namespace

// The simulator is only configured here; it listens once Start calls sim_.Start().
ExamSession::ExamSession(int simReceiveBufferBytes) : sim_(SimOptions(simReceiveBufferBytes)) {
    std::string pattern = (fs::temp_directory_path() / "qsexam_e2e_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place; if it fails, root_ stays empty and Start refuses to
    // run.
    if (::mkdtemp(pattern.data()) != nullptr) {
        root_ = pattern;
    }
    program_ = root_ / "program";
    data_ = root_ / "data";
    // The candidate's password is fixed, while the proctor and the other account get fresh random
    // ones, which callers fetch through PasswordOf.
    accounts_ = {{kCandidate, "im-pass-12345", false},
                 {kProctor, RandomPassword(), true},
                 {kOtherAccount, RandomPassword(), false}};
}

ExamSession::~ExamSession() {
    // The broker exists only once Start got that far, hence the null check; it is stopped before
    // the simulator.
    if (broker_) {
        broker_->Stop();
    }
    sim_.Stop();
    if (root_.empty()) {
        return;
    }
    // A failed test keeps the folders, the program's logs among them, for the failure's report.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (test != nullptr && test->result()->Failed()) {
        std::fprintf(stderr, "ExamSession: kept for the failure's report: %s\n", root_.c_str());
        return;
    }
    // Removal errors are ignored, so a destructor never throws.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

fs::path ExamSession::BinFolder() {
    return qs::test::BinaryDir() / "bin";
}

std::string ExamSession::PasswordOf(const std::string& account) const {
    for (const auto& a : accounts_) {
        if (a.user == account) {
            return a.password;
        }
    }
    // An unknown account gives an empty password.
    return {};
}

std::string ExamSession::ExamPageRunning(const std::string& button) const {
    // The page address is the simulator's base followed by the exam login path, with the school id
    // and the button to press as query values, such as run=formSign.
    return sim_.BaseUrl() + "/exam/login?fid=" + kSchoolId + "&run=" + button;
}

bool ExamSession::Start() {
    if (root_.empty()) {
        error_ = "no temporary folder";
        return false;
    }
    if (!sim_.Start()) {
        error_ = "the platform simulator did not start";
        return false;
    }
    // The broker is made only after the simulator is up, and before LayOutProgramFolder, which
    // writes its port into config.ini.
    broker_ = std::make_unique<MosquittoBroker>(kAppKey, accounts_);
    if (!broker_->Start()) {
        error_ = "mosquitto did not start: " + broker_->Error();
        return false;
    }
    // Short-circuit order: the folder must exist before the start data is written into it, and the
    // blinking camera runs last because it checks for the libraries linked by LayOutProgramFolder;
    // the still camera skips that step.
    return LayOutProgramFolder() && WriteStartData() &&
           (camera_ == Camera::Still || MakeBlinkingCamera());
}

bool ExamSession::MakeBlinkingCamera() {
    const fs::path bin = BinFolder();
    // The face libraries and their models are in the program folder (LayOutProgramFolder).
    for (const char* name : {"libface_detect_api.so", "liblive_detect_api.so", "models"}) {
        if (!fs::exists(program_ / name)) {
            error_ = std::string("the build has no ") + name + " for the program folder";
            return false;
        }
    }
    // This child gets ProgramEnvironment() while cameraSequence_ is still empty, so its camera
    // setting names the still picture.
    ChildProcess maker((bin / "qsexam_blink_pictures").string(),
                       {"--face", SharedFacePicture().string(), "--out",
                        (root_ / "camera").string(), "--models", (bin / "models").string()},
                       ProgramEnvironment(), root_ / "blink_pictures");
    const auto status = maker.Wait(std::chrono::seconds(120));
    // The sequence is the last line; the libraries may print before it.
    std::string out = maker.Stdout();
    // Trailing newlines are dropped first, so the last line is found even when the output ends in
    // one or more of them.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    // With the output "warn\nA*10,B*6", rfind finds the newline at 4 and the sequence is
    // "A*10,B*6"; output with no newline is taken whole.
    const std::string sequence =
        out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1);
    // Fails on a missing exit status, a nonzero exit or an empty last line; the child's stderr
    // becomes the reason.
    if (!status || *status != 0 || sequence.empty()) {
        error_ = "qsexam_blink_pictures failed: " + maker.Stderr();
        return false;
    }
    cameraSequence_ = sequence;
    return true;
}

bool ExamSession::LayOutProgramFolder() {
    std::error_code error;
    fs::create_directories(data_, error);
    fs::create_directories(root_ / "home", error);
    fs::copy(qs::test::SourceDir() / "resources/program", program_,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    // Only the copy's error is checked; the copy is needed because the settings below are
    // rewritten in the copy, never in the source tree.
    if (error) {
        error_ = "cannot copy the program folder: " + error.message();
        return false;
    }
    // The face libraries with their models and the page-side module of the browser come from
    // the build, as an installation has them beside the program.
    for (const char* item : {"libface_detect_api.so", "liblive_detect_api.so",
                             "libqs_opencv_capture.so", "models", "web-extensions"}) {
        const fs::path built = BinFolder() / item;
        // Items the build did not produce are skipped without error; MakeBlinkingCamera later
        // insists on the face ones.
        if (fs::exists(built)) {
            fs::create_symlink(built, program_ / item, error);
            if (error) {
                error_ = "cannot link " + built.string() + ": " + error.message();
                return false;
            }
        }
    }
    // Every platform service is the simulator; the IM broker is ours.
    std::string services = ReadText(program_ / "services.ini");
    for (const char* key :
         {"sign_on", "cloud_disk", "exam_platform", "log_service", "mirror_manager"}) {
        // Each listed key must already be in [services]; a missing key stops Start, so the program
        // is never left pointing at a real service.
        if (!SetIniValue(services, "services", key, sim_.BaseUrl())) {
            error_ = std::string("services.ini has no ") + key;
            return false;
        }
    }
    std::string config = ReadText(program_ / "config.ini");
    // The first key that is missing stops the chain, and neither file is written.
    if (!SetIniValue(config, "IM", "SERVER", "127.0.0.1") ||
        !SetIniValue(config, "IM", "PORT", std::to_string(broker_->Port())) ||
        !SetIniValue(config, "IM", "TLS", "0") ||
        !SetIniValue(config, "IM", "PROCTORS", kProctor)) {
        error_ = "config.ini has no [IM] SERVER, PORT, TLS or PROCTORS";
        return false;
    }
    if (!WriteText(program_ / "services.ini", services) ||
        !WriteText(program_ / "config.ini", config)) {
        error_ = "cannot write the program folder's settings";
        return false;
    }
    return true;
}

bool ExamSession::SetService(const std::string& section, const std::string& key,
                             const std::string& value) {
    // Reads and rewrites the whole file on each call; the program reads it only when it starts, so
    // this must happen before the program is launched.
    std::string services = ReadText(program_ / "services.ini");
    return SetIniValue(services, section, key, value) &&
           WriteText(program_ / "services.ini", services);
}

bool ExamSession::WriteStartData() {
    std::vector<std::string> env = ProgramEnvironment();
    env.push_back("QS_START_TOKEN=e2e-start-token");
    ChildProcess writer(
        (BinFolder() / "qsexam_start_data").string(),
        {"--school-id", kSchoolId, "--school-name", "演示学校", "--third-fild", "0"}, env,
        root_ / "start_data");
    const auto status = writer.Wait(std::chrono::seconds(30));
    // Success needs exit status 0 and the database file in the program folder, not just a clean
    // exit.
    if (!status || *status != 0 || !fs::exists(program_ / "UserExamInfo.db")) {
        error_ = "qsexam_start_data failed: " + writer.Stderr();
        return false;
    }
    return true;
}

std::vector<std::string> ExamSession::ProgramEnvironment() const {
    // The folder paths end in "/"; qsexam_info prints them in that same form.
    std::vector<std::string> env = {
        "QSEXAM_PROGRAM_DIR=" + program_.string() + "/",
        "QSEXAM_DATA_DIR=" + data_.string() + "/",
        "HOME=" + (root_ / "home").string(),
        "XDG_DATA_HOME=" + (root_ / "home/.local/share").string(),
        "XDG_CONFIG_HOME=" + (root_ / "home/.config").string(),
        "XDG_CACHE_HOME=" + (root_ / "home/.cache").string(),
    };
    // The camera shows the blinking sequence once it has been made, and otherwise the still
    // picture.
    env.push_back("QSEXAM_FAKE_CAMERAS=演示摄像头=" +
                  (cameraSequence_.empty() ? SharedFacePicture().string() : cameraSequence_));
    for (const char* name :
         {"PATH", "DISPLAY", "XAUTHORITY", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
          "GDK_GL", "WEBKIT_DISABLE_COMPOSITING_MODE", "QS_SHARED_MODELS", "LANG", "TMPDIR",
          "QSEXAM_DEBUG_OUTPUT", "GTK_IM_MODULE", "XMODIFIERS", "IBUS_ADDRESS"}) {
        // Only the caller's variables that are set are passed on; everything else in the child's
        // environment comes from the list above.
        if (const char* value = std::getenv(name); value != nullptr) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    // An input method of the test's desktop is reached over that desktop's session bus.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        bus != nullptr && std::getenv("GTK_IM_MODULE") != nullptr) {
        env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    }
    return env;
}

} // namespace qs::test
