/*
 * Measures mouth opening from the nose and mouth-corner points. Detect cuts a square around the
 * corners out of the gray image, runs the network on a 48 by 48 copy and maps its ten shape points
 * back into image pixels. MouthRatio turns those points into one ratio, choosing by the network's
 * score between a lip-gap formula and a corner-line distance formula. Score, ratio and points
 * reach the caller only when every step succeeds.
 */
#include "libs/live_detect_api/mouth_model.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "libs/live_detect_api/live_image.h"
#include "libs/model_loader/encrypted_net.h"

namespace {

constexpr int kInputSide = 48;
constexpr int kMinCrop = 10;

} // namespace

MouthModel::MouthModel(const std::string& model_folder) : net_(new EncryptedNet) {
    const int param_result = net_->load_param((model_folder + "/yawn.param").c_str());
    const int model_result = net_->load_model((model_folder + "/yawn.bin").c_str());
    loaded_ = param_result == 0 && model_result >= 0;
    version_ = "code:01.00.002.20190815_beta model; " + net_->get_model_header();
}

MouthModel::~MouthModel() {
    net_->clear();
}

int MouthModel::Detect(const unsigned char* gray, int width, int height,
                       const std::vector<LivePoint>& points, float face_width, float& score,
                       float& ratio, LivePoint mouth_points[10]) const {
    if (!gray || width <= 0 || height <= 0 || points.size() < 7 ||
        !live::all_finite(points.data(), 7)) {
        return -1;
    }
    const LivePoint& nose = points[4];
    const LivePoint& left = points[5];
    const LivePoint& right = points[6];
    if (left.x < 0 || right.x > width) {
        return -1;
    }
    int mx = 0;
    int my = 0;
    int mw = 0;
    if (!live::truncate_to_int((left.x + right.x) / 2, mx) ||
        !live::truncate_to_int((left.y + right.y) / 2, my) ||
        !live::truncate_to_int(std::fabs(right.x - left.x), mw)) {
        return -1;
    }
    // Half the mouth width exactly: an odd width needs the extra half pixel of room.
    const float half_width = mw / 2.0f;
    // Example: corners (100, 200) and (160, 200) give mx 130, my 200, mw 60 and half_width 30, so
    // the crop's left edge at 70 must lie in the image; the last test keeps the nose mirrored
    // through the mouth centre above the bottom edge.
    if (left.x - half_width < 0 || right.x + half_width > width || 2 * my - nose.y > height) {
        return -1;
    }

    // A square crop of twice the mouth width, centred on the mouth and moved
    // up a little so that both lips are inside.
    int x0 = std::max(mx - mw, 0);
    // Continuing the example, y0 = 200 - 60 + 18 = 158 and side = 120, so the crop covers columns
    // 70..189 and rows 158..277; an image 250 rows high clips ch to 92.
    int y0 = std::max(static_cast<int>(my - mw + 0.3 * mw), 0);
    const int side = 2 * mw;
    int cw = side;
    int ch = side;
    if (x0 + side > width) {
        cw = width - x0;
    }
    if (y0 + side > height) {
        ch = height - y0;
    }
    if (cw < kMinCrop || ch < kMinCrop) {
        return -100;
    }

    const ncnn::Mat crop =
        ncnn::Mat::from_pixels_roi(gray, ncnn::Mat::PIXEL_GRAY, width, height, x0, y0, cw, ch);
    if (crop.empty()) {
        return -100;
    }
    ncnn::Mat input;
    ncnn::resize_bilinear(crop, input, kInputSide, kInputSide);
    if (input.empty()) {
        return -100;
    }
    // Only scales the pixels by norm_value_; no mean is subtracted.
    input.substract_mean_normalize(nullptr, &norm_value_);

    ncnn::Extractor ex = net_->create_extractor();
    ex.set_num_threads(thread_count_);
    ex.set_light_mode(light_mode_);
    ex.input("data", input);
    ncnn::Mat prob;
    ncnn::Mat shape;
    if (ex.extract("prob", prob) == -100 || ex.extract("conv6-3", shape) == -100 || prob.empty() ||
        shape.empty()) {
        return -100;
    }
    const std::vector<float> prob_values = live::output_values(prob);
    const std::vector<float> shape_values = live::output_values(shape);
    if (prob_values.size() < 2 || shape_values.size() < 20) {
        return -100;
    }

    // The second value of prob is the score that MouthRatio compares with its threshold.
    const float found_score = prob_values[1];
    LivePoint m[10];
    for (int i = 0; i < 10; i++) {
        // Shape values are fractions of the clipped crop: 0.5 with cw = 120 and x0 = 70 lands at
        // column 130.
        m[i] = {cw * shape_values[2 * i] + x0, ch * shape_values[2 * i + 1] + y0};
    }
    float found_ratio = 0;
    if (!live::all_finite(m, 10) || !MouthRatio(m, found_score, cw, face_width, found_ratio)) {
        return -1;
    }
    score = found_score;
    ratio = found_ratio;
    std::copy(m, m + 10, mouth_points);
    return 0;
}

bool MouthRatio(const LivePoint m[10], float score, int crop_width, float face_width,
                float& ratio) {
    float value = 0;
    // On a high score the ratio is the truncated sum of two vertical point gaps over the crop
    // width, halved: gaps 12 and 10 in a 120-wide crop give 22 / 120 * 0.5, about 0.092.
    if (score > kMouthScoreThreshold) {
        int d = 0;
        if (crop_width == 0 || !live::truncate_to_int((m[8].y - m[7].y) + (m[9].y - m[6].y), d)) {
            return false;
        }
        value = static_cast<float>(d) / crop_width * 0.5f;
    } else {
        int x0 = 0, y0 = 0, x3 = 0, y3 = 0;
        if (!live::truncate_to_int(m[0].x, x0) || !live::truncate_to_int(m[0].y, y0) ||
            !live::truncate_to_int(m[3].x, x3) || !live::truncate_to_int(m[3].y, y3)) {
            return false;
        }
        // Corners on one vertical line have no slope: no ratio can be measured.
        if (x3 == x0) {
            return false;
        }
        // Otherwise the line y = k x + c through points 0 and 3, on truncated coordinates, gives
        // the summed distances of points 6 and 7, divided by face_width.
        const float k = static_cast<float>(y3 - y0) / static_cast<float>(x3 - x0);
        const float c = y0 - k * x0;
        const float s = std::sqrt(k * k + 1);
        value = (std::fabs(k * m[6].x - m[6].y + c) / s + std::fabs(k * m[7].x - m[7].y + c) / s) /
                face_width;
    }
    // A face_width of zero gives an infinite or NaN value, which fails here like any other
    // non-finite result.
    if (!std::isfinite(value)) {
        return false;
    }
    ratio = value;
    return true;
}
