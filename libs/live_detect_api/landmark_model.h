#pragma once

#include <memory>
#include <string>

#include "libs/live_detect_api/live_point.h"

class EncryptedNet;

constexpr int kLandmarkCount = 106;

struct LandmarkResult {
    float pose[3];
    LivePoint landmarks[kLandmarkCount];
};

// The 106-point landmark network with a head pose derived from six of its points.
class LandmarkModel {
public:
    // Loads "landmark.param" and "landmark.bin" from the model folder.
    explicit LandmarkModel(const std::string& model_folder);
    ~LandmarkModel();
    LandmarkModel(const LandmarkModel&) = delete;
    LandmarkModel& operator=(const LandmarkModel&) = delete;

    // 0 with the landmarks and pose of the face region; -1 for input that
    // cannot be measured (also a degenerate point set whose pose is not
    // finite); -100 when the region image or the network output is empty or
    // too short.
    int Detect(const unsigned char* gray, int width, int height, int region_x, int region_y,
               int region_width, int region_height, LandmarkResult& result) const;

    std::string GetVersion() const;
    // Whether both model files were read and accepted.
    bool IsLoaded() const { return loaded_; }

private:
    std::unique_ptr<EncryptedNet> net_;
    bool loaded_ = false;
};

// Head pose from six points: pose[0] and pose[1] from the rotated point
// geometry, pose[2] the in-plane rotation in degrees. Returns false, leaving a
// non-finite pose, when the points are degenerate (the pose is then not a
// measurement).
bool EstimateHeadPose(const LivePoint q[6], float pose[3]);
