/*
 * Runs the 106-point landmark network on one face region of a gray image, then derives a
 * three-angle head pose from six of the points. Detect clips the region to the image and scales it
 * to a 96 by 96 input. It maps the network's normalized coordinates back into image pixels and
 * passes six points to EstimateHeadPose. The caller's result is written only when every landmark
 * and every angle is finite.
 */
#include "libs/live_detect_api/landmark_model.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "libs/live_detect_api/live_image.h"
#include "libs/model_loader/encrypted_net.h"

namespace {

// Every region is resized to this square whatever its shape, so x and y are scaled back separately
// by w and h.
constexpr int kInputSide = 96;
constexpr float kMeanValue = 127.5f;
// With the mean above, pixel 0 becomes (0 - 127.5) * 0.0078125 = -0.996 and pixel 255 becomes
// 0.996.
constexpr float kNormValue = 0.0078125f;
constexpr float kPi = 3.14159f;

LivePoint midpoint(const LivePoint& a, const LivePoint& b) {
    return {(a.x + b.x) / 2, (a.y + b.y) / 2};
}

// Slope of the line through two points; 1000 stands in for a vertical line.
float slope(const LivePoint& a, const LivePoint& b) {
    return a.x == b.x ? 1000.f : (a.y - b.y) / (a.x - b.x);
}

} // namespace

LandmarkModel::LandmarkModel(const std::string& model_folder) : net_(new EncryptedNet) {
    const int param_result = net_->load_param((model_folder + "/landmark.param").c_str());
    const int model_result = net_->load_model((model_folder + "/landmark.bin").c_str());
    loaded_ = param_result == 0 && model_result >= 0;
}

LandmarkModel::~LandmarkModel() {
    net_->clear();
}

std::string LandmarkModel::GetVersion() const {
    return "code_01.00.001_20190726_" + net_->get_model_header();
}

int LandmarkModel::Detect(const unsigned char* gray, int width, int height, int region_x,
                          int region_y, int region_width, int region_height,
                          LandmarkResult& result) const {
    // Refuses regions lying wholly outside the image; the end sums are widened to 64 bits so a
    // large offset plus size cannot overflow.
    if (!gray || width <= 0 || height <= 0 || region_width <= 0 || region_height <= 0 ||
        region_x >= width || region_y >= height ||
        static_cast<long long>(region_x) + region_width <= 0 ||
        static_cast<long long>(region_y) + region_height <= 0) {
        printf("input is wrong ! \n");
        return -1;
    }
    // A region starting left of or above the image moves in, keeping its size;
    // then it is cut where it reaches past the image.
    int x = region_x < 0 ? 0 : region_x;
    int y = region_y < 0 ? 0 : region_y;
    int w = region_width;
    int h = region_height;
    // Example: a 640-wide image with region_x 600 and region_width 100 gives w = 40; region_x -20
    // with width 100 gives x = 0 and w stays 100.
    if (w > width - x) {
        w = width - x;
    }
    if (h > height - y) {
        h = height - y;
    }

    const ncnn::Mat region =
        ncnn::Mat::from_pixels_roi(gray, ncnn::Mat::PIXEL_GRAY, width, height, x, y, w, h);
    if (region.empty()) {
        printf("track_img is null ! \n");
        return -100;
    }
    ncnn::Mat input;
    ncnn::resize_bilinear(region, input, kInputSide, kInputSide);
    if (input.empty()) {
        printf("track_img is null ! \n");
        return -100;
    }
    const float mean = kMeanValue;
    const float norm = kNormValue;
    input.substract_mean_normalize(&mean, &norm);

    ncnn::Extractor ex = net_->create_extractor();
    ex.set_num_threads(1);
    ex.set_light_mode(false);
    ex.input("data", input);
    ncnn::Mat out;
    if (ex.extract("conv6-3", out) == -100 || out.empty()) {
        return -100;
    }
    const std::vector<float> values = live::output_values(out);
    if (values.size() < 2 * kLandmarkCount) {
        return -100;
    }

    LandmarkResult measured;
    for (int i = 0; i < kLandmarkCount; i++) {
        // Outputs are fractions of the clipped region: 0.5 with w = 200 and x = 100 lands at pixel
        // 200.
        measured.landmarks[i] = {values[2 * i] * w + x, values[2 * i + 1] * h + y};
    }
    if (!live::all_finite(measured.landmarks, kLandmarkCount)) {
        return -1;
    }
    const LivePoint* lm = measured.landmarks;
    // Five of these are the points face_points also hands to the eye and mouth models; lm[16] is
    // used only here.
    const LivePoint q[6] = {
        lm[66], lm[79], lm[54], midpoint(lm[96], lm[84]), midpoint(lm[100], lm[90]), lm[16]};
    if (!EstimateHeadPose(q, measured.pose)) {
        return -1;
    }
    // Assigned only after every check, so a failing call leaves the caller's result untouched.
    result = measured;
    return 0;
}

bool EstimateHeadPose(const LivePoint q[6], float pose[3]) {
    const float roll = std::atan((q[1].y - q[0].y) / (q[1].x - q[0].x)) * 180 / kPi;
    pose[2] = roll;

    const float theta = roll * kPi / 180;
    const float cos_t = std::cos(theta);
    const float sin_t = std::sin(theta);
    LivePoint r[6];
    for (int j = 0; j < 6; j++) {
        // Rotates every point by minus the roll, so q[0] and q[1] share one y and the other angles
        // are read free of in-plane tilt.
        r[j] = {q[j].x * cos_t + q[j].y * sin_t, q[j].y * cos_t - q[j].x * sin_t};
    }

    double ux[6] = {};
    double uy[6] = {};
    // Unit vectors from point 2 to the others; the 0.001 keeps a point that coincides with point 2
    // from dividing by zero.
    for (int j : {0, 1, 3, 4, 5}) {
        const double dx = static_cast<double>(r[j].x) - r[2].x;
        const double dy = static_cast<double>(r[j].y) - r[2].y;
        const double n = std::sqrt(dx * dx + dy * dy) + 0.001;
        ux[j] = dx / n;
        uy[j] = dy / n;
    }
    const double sum = 0.176194534 * uy[0] - 0.291225463 * ux[0] - 0.290447831 * ux[1] -
                       0.176724553 * uy[1] - 0.376970112 * ux[3] + 0.0440435559 * uy[3] -
                       0.376742065 * ux[4] - 0.0434568487 * uy[4] + 0.19742465 * ux[5] -
                       0.0000694882474 * uy[5] - 0.0014664653;
    pose[1] = -90 * static_cast<float>(sum);

    const float k = slope(r[0], r[1]);
    const float c = r[0].y - k * r[0].x;
    const float s = std::sqrt(k * k + 1);
    // w and d2 are signed distances of points 5 and 2 from the line through points 0 and 1, d34
    // that of point 2 from the line through 3 and 4; all are divided by w.
    const float w = (k * r[5].x - r[5].y + c) / s;
    const float d2 = (k * r[2].x - r[2].y + c) / s;
    const float m = slope(r[3], r[4]);
    const float d34 = ((r[3].y - m * r[3].x) + (m * r[2].x - r[2].y)) / std::sqrt(m * m + 1);
    pose[0] = static_cast<float>(-50 * (-1.30556989 * d2 / w - 1.22578514 * d34 / w -
                                        0.858709037 * (r[5].y - r[2].y) / w - 0.692808092));

    // A w of zero, or q[0] equal to q[1] (roll becomes NaN), makes an angle non-finite and fails
    // the estimate.
    return std::isfinite(pose[0]) && std::isfinite(pose[1]) && std::isfinite(pose[2]);
}
