#pragma once

#include "proctoring/face_library.h"

#include <mutex>
#include <string>
#include <vector>

struct LiveDetectorHandle;
struct LiveFrameRecord;

// The left and right eye openness of one measured frame, in the liveness
// library's openness scale.
struct EyeOpenness {
    float left = -1.0f;
    float right = -1.0f;
};

// The blink rule over the eye openness of the frames measured since the face
// was found, in arrival order: both eyes open (above 6), then the left eye's
// pair averages falling, both eyes closed (below 4) in a pair followed by a
// rise, and both eyes open again. Fewer than eight frames never meet it.
bool IsBlinkRuleMet(const std::vector<EyeOpenness>& frames);

// The process-wide wrapper of the liveness library (liblive_detect_api.so in
// the program folder). It keeps the eye openness of every frame measured in
// the current collection, under its own lock.
class CDynamicLiveDetect {
public:
    static CDynamicLiveDetect& GetInstance();
    ~CDynamicLiveDetect();
    CDynamicLiveDetect(const CDynamicLiveDetect&) = delete;
    CDynamicLiveDetect& operator=(const CDynamicLiveDetect&) = delete;

    // Creates the handle on the models of "models/encrypted_x86model/" beside
    // the program. False (logged to "dy_err.txt") when the library cannot be
    // opened or refuses its models.
    bool Init();
    // Measures the fixed region (200, 100, 200 x 200) of the 8-bit gray image
    // and keeps the frame's record when the library succeeds.
    bool CheckAll(const unsigned char* data, int width, int height);
    // The blink rule over the kept records; when met the records are emptied.
    bool IsLive();
    bool Finalize();

    void ClearRecords();
    std::vector<EyeOpenness> GetRecords();
    bool HasHandle() const { return handle_ != nullptr; }
    std::string GetModelFolder() const;

private:
    CDynamicLiveDetect();

    LiveDetectorHandle* handle_ = nullptr;
    std::string programFolder_;
    std::mutex recordLock_;
    std::vector<EyeOpenness> records_;
    CFaceLibrary library_{"liblive_detect_api.so"};
};
