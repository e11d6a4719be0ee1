#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libs/live_detect_api/live_point.h"

class EncryptedNet;

namespace ncnn {
class Mat;
}

// Both eyes of one face: 30 floats in this order.
struct EyeResult {
    float left_score;
    float right_score;
    float left_openness;
    float left_width;
    float right_openness;
    float right_width;
    LivePoint left_points[6];
    LivePoint right_points[6];
};
static_assert(sizeof(EyeResult) == 30 * sizeof(float), "30 floats");

// Eye openness from the six points one eye network finds; the right eye is
// mirrored so that one network serves both eyes.
class EyeModel {
public:
    // Loads "lefteye.param" and "lefteye.bin" from the model folder.
    explicit EyeModel(const std::string& model_folder);
    ~EyeModel();
    EyeModel(const EyeModel&) = delete;
    EyeModel& operator=(const EyeModel&) = delete;

    // `points` are the seven face points (eye corners and eye points first).
    // 0 with both eyes measured; -1 for input that cannot be measured
    // (also eye corners that coincide); -100 for crops below 10 pixels, empty
    // images and failed or too short network outputs.
    int Detect(const unsigned char* gray, int width, int height,
               const std::vector<LivePoint>& points, EyeResult& result) const;

    // 0 with the score and six points (in crop pixels) of one eye crop, or -100.
    int RunEyeNet(const ncnn::Mat& crop, float& score, LivePoint points[6]) const;

    std::string GetVersion() const;
    bool IsLoaded() const { return loaded_; }

private:
    std::unique_ptr<EncryptedNet> net_;
    bool loaded_ = false;
    float mean_value_ = 127.5f;
    float norm_value_ = 0.0078125f;
};

// Width (corner to corner) and openness of one eye. False, with both left
// unchanged, when the corners coincide or the result is not finite.
bool EyeOpenness(const LivePoint p[6], float& width, float& openness);
