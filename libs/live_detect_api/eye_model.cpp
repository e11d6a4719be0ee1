/*
 * Measures both eyes in a gray frame from seven face landmarks: it cuts a square band around the
 * eyes, crops each eye from it, runs one eye network on the left crop and on the mirrored right
 * crop, and turns each eye's six points into a width and an openness value. Detect drives the
 * steps, RunEyeNet does the network pass and EyeOpenness the measuring. The caller's EyeResult is
 * written only when every step succeeds. The network is read once in the constructor.
 */
#include "libs/live_detect_api/eye_model.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "libs/live_detect_api/live_image.h"
#include "libs/model_loader/encrypted_net.h"

namespace {

// Every eye crop is resized to 48 wide by 24 high before the network pass.
constexpr int kInputWidth = 48;
constexpr int kInputHeight = 24;
// After clipping, a band with a side below kMinBand is rejected, and so is an eye crop with a side
// below kMinCrop.
constexpr int kMinBand = 48;
constexpr int kMinCrop = 10;
// Bands above this side are measured at half size so that very large faces do
// not inflate the copies.
constexpr int kLargeBand = 3000;

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

// The edges count as inside, so a point at x == width passes.
bool inside(const LivePoint& p, int width, int height) {
    return p.x >= 0 && p.x <= width && p.y >= 0 && p.y <= height;
}

} // namespace

EyeModel::EyeModel(const std::string& model_folder) : net_(new EncryptedNet) {
    const int param_result = net_->load_param((model_folder + "/lefteye.param").c_str());
    const int model_result = net_->load_model((model_folder + "/lefteye.bin").c_str());
    // Loading counts as successful only when load_param returns 0 and load_model returns a
    // non-negative value.
    loaded_ = param_result == 0 && model_result >= 0;
}

EyeModel::~EyeModel() {
    net_->clear();
}

std::string EyeModel::GetVersion() const {
    return "code_01.00.001_20190726;" + net_->get_model_header();
}

int EyeModel::Detect(const unsigned char* gray, int width, int height,
                     const std::vector<LivePoint>& points, EyeResult& result) const {
    if (!gray || width <= 0 || height <= 0 || points.size() != 7 ||
        !live::all_finite(points.data(), points.size())) {
        return -1;
    }
    // Only the first four landmarks are checked against the image; the other three may lie outside
    // it.
    for (int i = 0; i < 4; i++) {
        if (!inside(points[i], width, height)) {
            return -1;
        }
    }

    // The band holds both eyes: a square around the inner eye points, 1.65
    // times the corner-to-corner distance.
    int t = 0;
    // For example, corners 100 px apart give t = 165, so the band is a 165-pixel square centred on
    // the midpoint of points 1 and 2.
    if (!live::truncate_to_int(live::distance(points[3], points[0]) * 1.65, t)) {
        return -1;
    }
    int bx = static_cast<int>((points[1].x + points[2].x) / 2 - t / 2);
    int by = static_cast<int>((points[1].y + points[2].y) / 2 - t / 2);
    // Clamping the corner to 0 shifts the band rather than shrinking it; only the right and bottom
    // sides are cut.
    bx = std::max(bx, 0);
    by = std::max(by, 0);
    // The band is cut where it reaches past the image, compared as the room left
    // beside its corner: on very large images bx + t would not fit in an int.
    int bw = t;
    int bh = t;
    if (t > width - bx) {
        bw = width - bx;
    }
    if (t > height - by) {
        bh = height - by;
    }
    if (bw < kMinBand || bh < kMinBand) {
        return -1;
    }

    // The landmarks are moved into band coordinates.
    LivePoint p[7];
    for (int i = 0; i < 7; i++) {
        p[i] = {points[i].x - bx, points[i].y - by};
    }
    ncnn::Mat band =
        ncnn::Mat::from_pixels_roi(gray, ncnn::Mat::PIXEL_GRAY, width, height, bx, by, bw, bh);
    const bool halved = bw > kLargeBand || bh > kLargeBand;
    if (halved && !band.empty()) {
        ncnn::Mat small;
        ncnn::resize_bilinear(band, small, static_cast<int>(bw * 0.5), static_cast<int>(bh * 0.5));
        band = small;
        // The points are halved along with the band, and the final loop scales them back by 2.
        for (LivePoint& q : p) {
            q.x /= 2;
            q.y /= 2;
        }
    }
    if (band.empty()) {
        return -1;
    }

    // Every side and corner must fit an int with room to spare, so that the
    // clipping below cannot overflow; points that put them further out are
    // not measured.
    Rect left;
    Rect right;
    int d = 0;
    int dr = 0;
    // The left box is centred on its corners' midpoint, 2.4d wide and 1.2d high. For example, d =
    // 40 gives a 96x48 box starting 48 px left of and 24 px above the midpoint. The right box
    // starts 1.1dr left of its midpoint, so it reaches further right than left.
    if (!live::truncate_to_int(live::distance(p[1], p[0]), d) ||
        !live::truncate_to_int((p[0].x + p[1].x) / 2 - 1.2 * d, left.x) ||
        !live::truncate_to_int((p[0].y + p[1].y) / 2 - 0.6 * d, left.y) ||
        !live::truncate_to_int(2 * d * 1.2, left.w) || !live::truncate_to_int(1.2 * d, left.h) ||
        !live::truncate_to_int(live::distance(p[3], p[2]), dr) ||
        !live::truncate_to_int((p[2].x + p[3].x) / 2 - 1.1 * dr, right.x) ||
        !live::truncate_to_int((p[2].y + p[3].y) / 2 - 0.55 * dr, right.y) ||
        !live::truncate_to_int(2 * dr * 1.2, right.w) ||
        !live::truncate_to_int(1.2 * dr, right.h)) {
        return -1;
    }

    left.x = std::max(left.x, 0);
    left.y = std::max(left.y, 0);
    // With right.x held below band.w, its clipped width stays at least 1. A left box starting past
    // the band gets a width of 0 or less, which the kMinCrop check then rejects.
    if (right.x >= band.w) {
        right.x = band.w - 1;
    }
    right.x = std::max(right.x, 0);
    right.y = std::max(right.y, 0);
    for (Rect* r : {&left, &right}) {
        if (r->w > band.w - r->x) {
            r->w = band.w - r->x;
        }
        if (r->h > band.h - r->y) {
            r->h = band.h - r->y;
        }
    }
    // Failures from here on return -100, while bad input returns -1.
    if (left.w < kMinCrop || left.h < kMinCrop || right.w < kMinCrop || right.h < kMinCrop) {
        return -100;
    }

    const ncnn::Mat left_crop = live::crop_mat(band, left.x, left.y, left.w, left.h);
    if (left_crop.empty()) {
        return -100;
    }
    EyeResult measured;
    LivePoint lp[6];
    if (RunEyeNet(left_crop, measured.left_score, lp) != 0) {
        return -100;
    }

    // Mirroring lets the left-eye network read the right eye.
    const ncnn::Mat right_crop =
        live::mirror_mat(live::crop_mat(band, right.x, right.y, right.w, right.h));
    if (right_crop.empty()) {
        return -100;
    }
    LivePoint rp[6];
    if (RunEyeNet(right_crop, measured.right_score, rp) != 0) {
        return -100;
    }
    // Mirrored, the right eye's points run the other way round; renumber them
    // so that both eyes list their points alike.
    std::swap(rp[0], rp[3]);
    std::swap(rp[1], rp[2]);
    std::swap(rp[4], rp[5]);

    if (!EyeOpenness(lp, measured.left_width, measured.left_openness) ||
        !EyeOpenness(rp, measured.right_width, measured.right_openness)) {
        return -1;
    }

    const float scale = halved ? 2.f : 1.f;
    for (int k = 0; k < 6; k++) {
        measured.left_points[k] = {(left.x + lp[k].x) * scale + bx,
                                   (left.y + lp[k].y) * scale + by};
        // Because the right crop was mirrored, its x is measured back from the crop's right edge.
        measured.right_points[k] = {(right.x + right.w - rp[k].x) * scale + bx,
                                    (right.y + rp[k].y) * scale + by};
    }
    result = measured;
    return 0;
}

int EyeModel::RunEyeNet(const ncnn::Mat& crop, float& score, LivePoint points[6]) const {
    ncnn::Mat input;
    ncnn::resize_bilinear(crop, input, kInputWidth, kInputHeight);
    if (input.empty()) {
        return -100;
    }
    input.substract_mean_normalize(&mean_value_, &norm_value_);

    ncnn::Extractor ex = net_->create_extractor();
    ex.input("data", input);
    ncnn::Mat prob;
    ncnn::Mat unused;
    ncnn::Mat eye_points;
    if (ex.extract("prob1", prob) == -100 || ex.extract("conv5_2", unused) == -100 ||
        ex.extract("conv5_3", eye_points) == -100 || prob.empty() || eye_points.empty()) {
        return -100;
    }
    float value = 0;
    // The score is the first value of channel 1 of prob1.
    if (!live::channel_first_value(prob, 1, value)) {
        return -100;
    }
    const float crop_height = static_cast<float>(crop.h);
    LivePoint found[6];
    // Channels 2k and 2k+1 hold point k's x and y, and both are scaled by the crop height. Outputs
    // are copied only after all twelve values are read, so a failure leaves them untouched.
    for (int k = 0; k < 6; k++) {
        float x = 0;
        float y = 0;
        if (!live::channel_first_value(eye_points, 2 * k, x) ||
            !live::channel_first_value(eye_points, 2 * k + 1, y)) {
            return -100;
        }
        found[k] = {x * crop_height, y * crop_height};
    }
    score = value;
    for (int k = 0; k < 6; k++) {
        points[k] = found[k];
    }
    return 0;
}

bool EyeOpenness(const LivePoint p[6], float& width, float& openness) {
    const float w = live::distance(p[0], p[3]);
    const float a = live::distance(p[1], p[5]);
    const float b = live::distance(p[2], p[4]);
    // Openness is the root mean square of the two vertical distances, times 30, over the width.
    // For example, a = b = 6 and w = 30 give 6 * 3 / 30 * 10 = 6. A zero width yields a non-finite
    // value, which the check below rejects.
    const float value = std::sqrt((a * a + b * b) / 2) * 3 / w * 10;
    if (w == 0 || !std::isfinite(w) || !std::isfinite(value)) {
        return false;
    }
    width = w;
    openness = value;
    return true;
}
