#pragma once

// One candidate's exam run on this machine, with every peer the client talks to: the platform
// simulator (its services and the demo exam site) on a free loopback port, a real mosquitto on
// loopback with the access list of docs/im-broker.md, a program folder copied from
// resources/program whose settings name those two, the start data written by
// qsexam_start_data, a data folder of its own, and the file camera showing the shared face
// picture (or, with SetCamera(Camera::Blinking), a face that blinks). Tests start the program
// under test with ProgramEnvironment().

#include "tests/platform/im/mosquitto_broker.h"
#include "tools/platform_sim/platform_sim.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qs::test {

class ExamSession {
public:
    // The accounts of the run: the candidate's IM account is the one the simulator's sign-on
    // reply hands out; "proctor1" is named in config.ini PROCTORS; "student2" is an account the
    // broker knows that is no proctor.
    static constexpr const char* kCandidate = "qs_12345";
    static constexpr const char* kProctor = "proctor1";
    static constexpr const char* kOtherAccount = "student2";
    static constexpr const char* kAppKey = "mo-lab#moprobe";
    static constexpr const char* kSchoolId = "50001";

    // What the file camera ("演示摄像头") shows. Still: the shared face picture, which never
    // passes the face check's blink test (the default). Blinking: a picture sequence that
    // qsexam_blink_pictures makes from it (the face enlarged where the face check measures it,
    // its eyes painted shut for 0.4 s of every 1.4 s), with the built face libraries and models
    // linked into the program folder, so that the blink test passes on the real networks.
    enum class Camera { Still, Blinking };

    // simReceiveBufferBytes: the platform simulator's receive buffer (0: the system's), small
    // for a platform that reads slowly (platform_sim::Fault::SlowRead) as over a slow line.
    explicit ExamSession(int simReceiveBufferBytes = 0);
    // Stops the peers and removes the folders, unless the running test has failed: then the
    // folders (the program's logs in DataFolder()/log among them) stay for the failure's report,
    // and their place is printed.
    ~ExamSession();

    // Chooses the camera; before Start().
    void SetCamera(Camera camera) { camera_ = camera; }
    ExamSession(const ExamSession&) = delete;
    ExamSession& operator=(const ExamSession&) = delete;

    // Starts the peers and lays out the folders; false with the reason in Error().
    bool Start();
    const std::string& Error() const { return error_; }

    platform_sim::PlatformSim& Sim() { return sim_; }
    MosquittoBroker& Broker() { return *broker_; }
    const std::filesystem::path& ProgramFolder() const { return program_; }
    const std::filesystem::path& DataFolder() const { return data_; }
    const std::filesystem::path& Root() const { return root_; }
    // A password made for this run (none is built in); im_send reads it from QS_IM_PASSWORD.
    std::string PasswordOf(const std::string& account) const;
    // The demo exam page that presses `button` by itself once the bridge is there.
    std::string ExamPageRunning(const std::string& button) const;
    // The environment for the program under test: the folders, the file camera, a home of its
    // own, the display and what the sanitizers and the engine need from the caller's.
    std::vector<std::string> ProgramEnvironment() const;
    // Sets `key=value` in [section] of the program folder's "services.ini" (after Start, before
    // the program starts); false when the file has no such key.
    bool SetService(const std::string& section, const std::string& key, const std::string& value);
    // Where the built programs are.
    static std::filesystem::path BinFolder();

private:
    bool LayOutProgramFolder();
    bool WriteStartData();
    bool MakeBlinkingCamera();

    std::filesystem::path root_;
    std::filesystem::path program_;
    std::filesystem::path data_;
    platform_sim::PlatformSim sim_;
    std::vector<MosquittoBroker::Account> accounts_;
    std::unique_ptr<MosquittoBroker> broker_;
    std::string error_;
    Camera camera_ = Camera::Still;
    std::string cameraSequence_; // the blinking camera's sequence, once made
};

} // namespace qs::test
