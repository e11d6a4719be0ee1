#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libs/live_detect_api/live_point.h"

class EncryptedNet;

// The mouth-open ratio from a score and ten mouth points one network finds.
class MouthModel {
public:
    // Loads "yawn.param" and "yawn.bin" from the model folder.
    explicit MouthModel(const std::string& model_folder);
    ~MouthModel();
    MouthModel(const MouthModel&) = delete;
    MouthModel& operator=(const MouthModel&) = delete;

    // `points` are the seven face points (the first seven of a longer list);
    // P4 is the nose point, P5 and P6 the mouth corners. 0 with the score, the
    // ratio and the ten mouth points; -1 for input that cannot be measured
    // (also a ratio that is not finite); -100 for a crop below 10 pixels,
    // empty images and failed or too short network outputs.
    int Detect(const unsigned char* gray, int width, int height,
               const std::vector<LivePoint>& points, float face_width, float& score, float& ratio,
               LivePoint mouth_points[10]) const;

    std::string GetVersion() const { return version_; }
    bool IsLoaded() const { return loaded_; }

private:
    std::unique_ptr<EncryptedNet> net_;
    bool loaded_ = false;
    float norm_value_ = 0.00390625f;
    bool light_mode_ = true;
    int thread_count_ = 1;
    std::string version_;
};

constexpr float kMouthScoreThreshold = 0.95f;

// The mouth-open ratio of ten mouth points: above the score threshold the lip
// distances over the crop width, otherwise the distances of the lips from the
// line through the mouth corners over the face width. False, with `ratio`
// unchanged, when the result is not finite (corners on one vertical line, a
// zero face width).
bool MouthRatio(const LivePoint m[10], float score, int crop_width, float face_width, float& ratio);
