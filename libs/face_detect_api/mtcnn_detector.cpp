/*
 * Finds faces in 8-bit gray frames with a three-stage cascade, plus a tracker that follows faces
 * from the previous frame. Each public entry point prepares one normalised gray plane. It then
 * sets `min_size`, `max_size` and `stage_thresholds` from `params_` and runs Detect, which moves
 * candidates through the proposal, refine and output networks into the shared `first_boxes_`,
 * `second_boxes_` and `third_boxes_`. After each stage, RefineAndSquare applies the regression
 * written by that stage, and non-maximum suppression prunes overlaps. MapBack turns the surviving
 * boxes into caller coordinates and adds landmarks and pose. DetectFaceFast alternates full
 * detection with TrackFace, keeping its counter and last faces between calls.
 */
#include "libs/face_detect_api/mtcnn_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/ncnn/net.h"

namespace {

// Fifteen rows, one per feature EstimatePose builds (seven x values, seven y values, a constant
// 1), and three columns, one per pose value.
constexpr float kPoseCoefficients[15][3] = {
    {0.139791f, 27.4028f, 7.02636f},  {-2.48207f, 9.59384f, 6.03758f},
    {1.27402f, 10.4795f, 6.20801f},   {1.17406f, 29.1886f, 1.67768f},
    {0.306761f, -103.832f, 5.66238f}, {4.78663f, 17.8726f, -15.3623f},
    {-5.20016f, 9.29488f, -11.2495f}, {-25.1704f, 10.8649f, -29.4877f},
    {-5.62572f, 9.0871f, -12.0982f},  {-5.19707f, -8.25251f, 13.3965f},
    {-23.6643f, -13.1348f, 29.4322f}, {67.239f, 0.666896f, 1.84304f},
    {-2.83223f, 4.56333f, -15.885f},  {-4.74948f, -3.79454f, 12.7986f},
    {-16.1f, 1.47175f, 4.03941f},
};

// Number of values in a blob, and value i in row-major order across channels.
size_t flat_size(const ncnn::Mat& m) {
    // Going through `channel()` respects any padding ncnn places between channels. Plain indexing
    // into `data` would read across that padding.
    return m.empty() ? 0 : static_cast<size_t>(m.w) * m.h * m.c;
}

float flat_at(const ncnn::Mat& m, size_t i) {
    const size_t plane = static_cast<size_t>(m.w) * m.h;
    return static_cast<const float*>(m.channel(static_cast<int>(i / plane)))[i % plane];
}

// Image sizes come from float arithmetic on caller parameters; anything that
// is not a usable size becomes 0, which gives an empty image.
int to_size(float v) {
    // A NaN fails `v >= 1`, so it maps to 0 like any size below one pixel. For example, 640 / 2
    // gives 320, while 640 / 0 is infinite and gives 0.
    if (!(v >= 1.f) || v > 1e6f) {
        return 0;
    }
    return static_cast<int>(v);
}

int truncate_to_int(float v) {
    // Values at or beyond 2e9 saturate: 3e9 becomes INT_MAX and -3e9 becomes INT_MIN. A NaN fails
    // the test and, not being greater than 0, becomes INT_MIN.
    if (!(std::fabs(v) < 2e9f)) {
        return v > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    }
    return static_cast<int>(v);
}

int round_to_int(float v) {
    // `std::round` rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return truncate_to_int(std::round(v));
}

// Box edges beyond this distance from the image are no face of any image the
// detector takes; keeping every edge within it keeps their differences in int.
constexpr double kMaxBoxCoordinate = 1 << 24;

// 2^24 is also the largest range in which a float holds every integer exactly.
bool usable_box_coordinate(double v) {
    return std::isfinite(v) && std::fabs(v) <= kMaxBoxCoordinate;
}

// The networks take three colour channels, and the detector feeds them gray
// frames: all three channels equal, with equal mean and norm values. The frame
// is therefore kept, normalised and resized as one gray plane, and only the
// networks' inputs are copied into three channels; the values are the same as
// for a three-channel frame, for a third of the work.
constexpr int kNetworkChannels = 3;

// Returns an empty Mat when the resize or the three-channel allocation fails. The network then
// gets an empty input, and its extraction fails for that scale or candidate.
ncnn::Mat resize_gray_channels(const ncnn::Mat& gray_plane, int w, int h) {
    constexpr int channels = kNetworkChannels;
    ncnn::Mat plane;
    ncnn::resize_bilinear(gray_plane, plane, w, h);
    if (plane.empty()) {
        return plane;
    }
    ncnn::Mat out(w, h, channels);
    if (out.empty()) {
        return out;
    }
    const size_t bytes = sizeof(float) * static_cast<size_t>(w) * h;
    for (int q = 0; q < channels; q++) {
        memcpy(out.channel(q), plane.data, bytes);
    }
    return out;
}

// Each network run gets a new extractor. Light mode is on only when `light_mode` is exactly 1.
ncnn::Extractor make_extractor(const EncryptedNet& net, int threads, int light_mode) {
    ncnn::Extractor ex = net.create_extractor();
    ex.set_num_threads(threads);
    ex.set_light_mode(light_mode == 1);
    return ex;
}

// Greedy non-maximum suppression. Boxes are sorted by `score`, highest first, and each box still
// standing is kept and removes every later box that overlaps it by more than `threshold`. The
// result stays in descending score order, which the callers' truncations rely on. `edges` supplies
// integer edges and area; a box it refuses is kept but never removes or is removed by another.
template <typename Box, typename Edges>
void suppress(std::vector<Box>& boxes, float threshold, const std::string& kind, float Box::*score,
              Edges edges) {
    if (boxes.empty()) {
        return;
    }
    std::sort(boxes.begin(), boxes.end(),
              [score](const Box& a, const Box& b) { return a.*score > b.*score; });
    // Only the 200 best-scoring boxes take part; the rest are dropped before any overlap test.
    if (boxes.size() > 200) {
        boxes.resize(200);
    }
    const bool use_min = kind == "Min";
    std::vector<char> removed(boxes.size(), 0);
    std::vector<Box> picked;
    for (size_t i = 0; i < boxes.size(); i++) {
        if (removed[i]) {
            continue;
        }
        picked.push_back(boxes[i]);
        removed[i] = 1;
        int ax1, ay1, ax2, ay2;
        float area_a;
        if (!edges(boxes[i], ax1, ay1, ax2, ay2, area_a)) {
            continue;
        }
        for (size_t j = i + 1; j < boxes.size(); j++) {
            int bx1, by1, bx2, by2;
            float area_b;
            if (removed[j] || !edges(boxes[j], bx1, by1, bx2, by2, area_b)) {
                continue;
            }
            // Edges may be as far apart as INT_MIN and INT_MAX (saturated
            // records of a caller); their differences are taken in 64 bits.
            const long long iw =
                std::max(0LL, static_cast<long long>(std::min(ax2, bx2)) - std::max(ax1, bx1) + 1);
            const long long ih =
                std::max(0LL, static_cast<long long>(std::min(ay2, by2)) - std::max(ay1, by1) + 1);
            const float inter = static_cast<float>(iw) * static_cast<float>(ih);
            // "Min" divides by the smaller area, "Union" by the union. For areas 100 and 100
            // sharing 50, Union gives 50 / 150 ≈ 0.33 and Min gives 50 / 100 = 0.5.
            const float overlap =
                use_min ? inter / std::min(area_a, area_b) : inter / (area_a + area_b - inter);
            if (overlap > threshold) {
                removed[j] = 1;
            }
        }
    }
    boxes = std::move(picked);
}

} // namespace

// Scales shrink by 0.709 while the scaled short side stays above 20 and the scale above 20 /
// max_size. For 320×240 with min 40 and max 200: m starts at 0.5 and m_min is 0.1, giving 0.5,
// 0.3545, 0.2513, 0.1782 and 0.1263. The next scale, 0.0896, is not above 0.1, so the loop stops.
std::vector<float> PyramidScales(int width, int height, int min_size, int max_size) {
    std::vector<float> scales;
    if (min_size < 1) {
        // 20 / 0 would be an endless pyramid; there is nothing sensible to search.
        return scales;
    }
    float m = 20.f / static_cast<float>(min_size);
    const float m_min = 20.f / static_cast<float>(max_size);
    float l = static_cast<float>(std::min(width, height)) * m;
    while (l > 20.f && m > m_min) {
        scales.push_back(m);
        l *= 0.709f;
        m *= 0.709f;
    }
    return scales;
}

// Candidate boxes already carry integer edges and a stored area, so every one takes part.
void NmsCandidates(std::vector<CandidateBox>& boxes, float threshold, const std::string& kind) {
    suppress(boxes, threshold, kind, &CandidateBox::score,
             [](const CandidateBox& b, int& x1, int& y1, int& x2, int& y2, float& area) {
                 x1 = b.x1;
                 y1 = b.y1;
                 x2 = b.x2;
                 y2 = b.y2;
                 area = b.area;
                 return true;
             });
}

void NmsFaces(std::vector<FaceRecord>& faces, float threshold, const std::string& kind) {
    suppress(faces, threshold, kind, &FaceRecord::score,
             [](const FaceRecord& f, int& x1, int& y1, int& x2, int& y2, float& area) {
                 x1 = truncate_to_int(f.x1);
                 y1 = truncate_to_int(f.y1);
                 x2 = truncate_to_int(f.x2);
                 y2 = truncate_to_int(f.y2);
                 area = static_cast<float>(truncate_to_int((f.x2 - f.x1) * (f.y2 - f.y1)));
                 // A record smaller than one pixel overlaps nothing.
                 return area >= 1.f;
             });
}

// Centres the seven landmarks on their mean and divides by their vertical spread `s`, appends a
// constant 1, and multiplies the resulting 15 features by the coefficient table to get three pose
// values.
void EstimatePose(const float points[14], float pose[3]) {
    float mx = 0.f, my = 0.f;
    float max_y = 0.f, min_y = 1e10f;
    for (int k = 0; k < 7; k++) {
        mx += points[2 * k];
        my += points[2 * k + 1];
        max_y = std::max(max_y, points[2 * k + 1]);
        min_y = std::min(min_y, points[2 * k + 1]);
    }
    mx /= 7.f;
    my /= 7.f;
    const float s = max_y - min_y;
    float v[15];
    for (int k = 0; k < 7; k++) {
        v[k] = (points[2 * k] - mx) / s;
        v[7 + k] = (points[2 * k + 1] - my) / s;
    }
    v[14] = 1.f;
    for (int k = 0; k < 3; k++) {
        float sum = 0.f;
        for (int i = 0; i < 15; i++) {
            sum += v[i] * kPoseCoefficients[i][k];
        }
        pose[k] = sum;
    }
}

// `t_net_` is a second instance loaded from the same det3 files as `o_net_` and is used only by
// tracking.
MtcnnDetector::MtcnnDetector(const std::string& model_folder)
    : p_net_(std::make_unique<EncryptedNet>()), r_net_(std::make_unique<EncryptedNet>()),
      o_net_(std::make_unique<EncryptedNet>()), t_net_(std::make_unique<EncryptedNet>()) {
    // A missing or refused network stays empty and finds nothing; the library's start-up asks
    // IsLoaded so that such a detector is never reported as ready.
    const std::pair<EncryptedNet*, const char*> nets[] = {{p_net_.get(), "det1"},
                                                          {r_net_.get(), "det2"},
                                                          {o_net_.get(), "det3"},
                                                          {t_net_.get(), "det3"}};
    for (const auto& [net, name] : nets) {
        const bool structure = net->load_param((model_folder + "/" + name + ".param").c_str()) == 0;
        const bool weights = net->load_model((model_folder + "/" + name + ".bin").c_str()) >= 0;
        if (!structure || !weights) {
            // Only the first name that failed is kept, so MissingModel reports one model even when
            // several are missing.
            if (missing_model_.empty()) {
                missing_model_ = name;
            }
        }
    }
}

bool MtcnnDetector::IsLoaded() const {
    return missing_model_.empty();
}

const std::string& MtcnnDetector::MissingModel() const {
    return missing_model_;
}

MtcnnDetector::~MtcnnDetector() {
    // Each network is cleared before the unique_ptrs free the network objects.
    for (EncryptedNet* net : {p_net_.get(), r_net_.get(), o_net_.get(), t_net_.get()}) {
        net->clear();
    }
}

// A fixed prefix followed by the model headers of the proposal, refine and output networks; the
// tracking network's header is not included.
std::string MtcnnDetector::GetVersion() const {
    return "01.00.003_20200919_" + p_net_->get_model_header() + r_net_->get_model_header() +
           o_net_->get_model_header();
}

// Adds the offset, then multiplies by `factor`, then clamps the box to the image and drops any box
// left outside or inverted. For width 640 and factor 2, a box edge x2 = 330 becomes 660, which is
// clamped to 639.
void MtcnnDetector::MapBack(const std::vector<CandidateBox>& boxes, float factor, float offset_x,
                            float offset_y, int width, int height,
                            std::vector<FaceRecord>& faces) const {
    const float right = static_cast<float>(width - 1);
    const float bottom = static_cast<float>(height - 1);
    for (const CandidateBox& box : boxes) {
        FaceRecord face{};
        face.x1 = (static_cast<float>(box.x1) + offset_x) * factor;
        face.y1 = (static_cast<float>(box.y1) + offset_y) * factor;
        face.x2 = (static_cast<float>(box.x2) + offset_x) * factor;
        face.y2 = (static_cast<float>(box.y2) + offset_y) * factor;
        if (face.x1 <= 0.f) {
            face.x1 = 0.f;
        }
        if (face.y1 <= 0.f) {
            face.y1 = 0.f;
        }
        if (face.x2 > right) {
            face.x2 = right;
        }
        if (face.y2 > bottom) {
            face.y2 = bottom;
        }
        if (face.x1 > right || face.y1 > bottom || face.x2 < 0.f || face.y2 < 0.f ||
            face.x1 > face.x2 || face.y1 > face.y2) {
            continue;
        }
        // Landmarks get the same mapping as the box but are not clamped, so they may lie outside
        // the image.
        for (int k = 0; k < 7; k++) {
            face.points[2 * k] = (box.landmark_x[k] + offset_x) * factor;
            face.points[2 * k + 1] = (box.landmark_y[k] + offset_y) * factor;
        }
        EstimatePose(face.points, face.pose);
        face.score = box.score;
        faces.push_back(face);
    }
}

// Works on a copy shrunk by `scale_down`, with the face limits shrunk to match. With the defaults,
// a 640×480 frame becomes 320×240, searched for faces from 40 to 200 pixels, and MapBack
// multiplies the results by 2.
int MtcnnDetector::DetectFace(const unsigned char* gray, int width, int height,
                              std::vector<FaceRecord>& faces) {
    faces.clear();
    if (!gray || width < 1 || height < 1) {
        return -1;
    }
    const float d = params_.scale_down;
    ncnn::Mat prepared = ncnn::Mat::from_pixels_resize(gray, ncnn::Mat::PIXEL_GRAY, width, height,
                                                       to_size(static_cast<float>(width) / d),
                                                       to_size(static_cast<float>(height) / d));
    if (prepared.empty()) {
        return -100;
    }
    min_size = truncate_to_int(static_cast<float>(params_.min_face) / d);
    max_size = truncate_to_int(static_cast<float>(params_.max_face) / d);
    stage_thresholds[0] = params_.p_threshold;
    stage_thresholds[1] = params_.r_threshold;
    stage_thresholds[2] = params_.o_threshold;
    std::vector<CandidateBox> boxes;
    Detect(std::move(prepared), boxes);
    MapBack(boxes, d, 0.f, 0.f, width, height, faces);
    return 0;
}

// Like DetectFace, but it pads portrait frames to square first. For 480×640 with d = 2: the
// prepared plane is 240×320 and e = 80, so it becomes 400×320. A box at x1 = 100 there maps back
// to (100 − 80) × 2 = 40.
int MtcnnDetector::DetectFaceTwo(const unsigned char* gray, int width, int height,
                                 std::vector<FaceRecord>& faces) {
    faces.clear();
    if (!gray || width < 1 || height < 1) {
        return -1;
    }
    const float d = params_.scale_down;
    ncnn::Mat prepared = ncnn::Mat::from_pixels_resize(gray, ncnn::Mat::PIXEL_GRAY, width, height,
                                                       to_size(static_cast<float>(width) / d),
                                                       to_size(static_cast<float>(height) / d));
    if (prepared.empty()) {
        return -100;
    }
    // A portrait image gets white columns on both sides; the amount is taken
    // from the full-image sizes, and taken off again on the way back.
    const int e = width < height ? (height - width) / 2 : 0;
    if (e > 0) {
        ncnn::Mat bordered;
        ncnn::copy_make_border(prepared, bordered, 0, 0, e, e, ncnn::BORDER_CONSTANT, 255.f);
        if (bordered.empty()) {
            return -100;
        }
        prepared = bordered;
    }
    min_size = truncate_to_int(static_cast<float>(params_.min_face) / d);
    max_size = truncate_to_int(static_cast<float>(params_.max_face) / d);
    stage_thresholds[0] = params_.p_threshold;
    stage_thresholds[1] = params_.r_threshold;
    stage_thresholds[2] = params_.o_threshold;
    std::vector<CandidateBox> boxes;
    Detect(std::move(prepared), boxes);
    MapBack(boxes, d, static_cast<float>(-e), 0.f, width, height, faces);
    return 0;
}

// Searches only the region, at full resolution with the `roi_` limits and thresholds. The results
// are shifted by the region's origin, so a box at x1 = 10 in a region starting at x = 100 comes
// back at 110.
int MtcnnDetector::DetectFaceByRoi(const unsigned char* gray, int width, int height, int x, int y,
                                   int region_width, int region_height,
                                   std::vector<FaceRecord>& faces) {
    faces.clear();
    if (!gray || width < 1 || height < 1 || region_width < 1 || region_height < 1) {
        return -1;
    }
    x = std::max(x, 0);
    y = std::max(y, 0);
    // Both sides of each test stay in range: width - x cannot overflow for a
    // non-negative x, where x + region_width can. A region starting outside
    // the image is left to the crop below, which refuses it.
    if (region_width > width - x) {
        region_width = width - x - 1;
    }
    if (region_height > height - y) {
        region_height = height - y - 1;
    }
    ncnn::Mat prepared = ncnn::Mat::from_pixels_roi(gray, ncnn::Mat::PIXEL_GRAY, width, height, x,
                                                    y, region_width, region_height);
    if (prepared.empty()) {
        return -100;
    }
    min_size = params_.roi_min_face;
    max_size = params_.roi_max_face;
    stage_thresholds[0] = params_.roi_p_threshold;
    stage_thresholds[1] = params_.roi_r_threshold;
    stage_thresholds[2] = params_.roi_o_threshold;
    std::vector<CandidateBox> boxes;
    Detect(std::move(prepared), boxes);
    MapBack(boxes, 1.f, static_cast<float>(x), static_cast<float>(y), width, height, faces);
    return 0;
}

// Every earlier candidate is cleared first, so nothing carries over between frames. Any stage that
// leaves no boxes returns early with `out` empty.
void MtcnnDetector::Detect(ncnn::Mat prepared, std::vector<CandidateBox>& out) {
    out.clear();
    first_boxes_.clear();
    second_boxes_.clear();
    third_boxes_.clear();
    image_ = std::move(prepared);
    image_width_ = image_.w;
    image_height_ = image_.h;
    // The frame is normalised once here. The refine and output stages crop from this plane and
    // need no normalising of their own.
    image_.substract_mean_normalize(mean_values_, norm_values_);

    // Suppression leaves boxes sorted by score, so this keeps the best `keep`. For example, 35
    // boxes with a keep of 20 leave the top 20. A negative keep keeps them all.
    auto keep_first = [](std::vector<CandidateBox>& boxes, int keep) {
        if (keep >= 0 && static_cast<size_t>(keep) < boxes.size()) {
            boxes.resize(static_cast<size_t>(keep));
        }
    };

    ProposalStage();
    if (first_boxes_.empty()) {
        return;
    }
    // Boxes from the different scales are merged and suppressed again. The proposal regression is
    // then applied, and the moved boxes are suppressed once more before truncation.
    NmsCandidates(first_boxes_, nms_thresholds_[0], "Union");
    RefineAndSquare(first_boxes_, image_height_, image_width_);
    NmsCandidates(first_boxes_, nms_thresholds_[1], "Union");
    keep_first(first_boxes_, params_.p_keep);

    RefineStage();
    if (second_boxes_.empty()) {
        return;
    }
    RefineAndSquare(second_boxes_, image_height_, image_width_);
    NmsCandidates(second_boxes_, nms_thresholds_[1], "Min");
    keep_first(second_boxes_, params_.r_keep);

    OutputStage();
    if (third_boxes_.empty()) {
        return;
    }
    RefineAndSquare(third_boxes_, image_height_, image_width_);
    NmsCandidates(third_boxes_, nms_thresholds_[2], "Min");
    FilterBySize(third_boxes_, image_width_, image_height_);
    out = third_boxes_;
}

// Runs the proposal network over each pyramid scale. Each cell whose face score passes the first
// threshold becomes a box: its window is divided by the scale to return to prepared-image
// coordinates, and its four regression values are stored for RefineAndSquare.
void MtcnnDetector::ProposalStage() {
    const std::vector<float> scales =
        PyramidScales(image_width_, image_height_, min_size, max_size);
    for (const float m : scales) {
        const int ws = static_cast<int>(std::ceil(static_cast<float>(image_width_) * m));
        const int hs = static_cast<int>(std::ceil(static_cast<float>(image_height_) * m));
        const ncnn::Mat in = resize_gray_channels(image_.channel(0), ws, hs);
        ncnn::Extractor ex = make_extractor(*p_net_, thread_count_, light_mode_);
        ex.input("data", in);
        ncnn::Mat score, location;
        if (ex.extract("prob1", score) == -100) {
            continue;
        }
        ex.extract("conv4-2", location);
        // A model whose outputs lack the face channel or the four regression
        // channels for a cell gives no candidate there rather than a bad read.
        if (score.dims != 3 || score.c < 2) {
            continue;
        }
        const bool has_location = location.dims == 3 && location.c >= 4;
        const ncnn::Mat face_score = score.channel(1);
        std::vector<CandidateBox> candidates;
        for (int r = 0; r < score.h; r++) {
            const float* row = face_score.row(r);
            for (int c = 0; c < score.w; c++) {
                if (!(row[c] > stage_thresholds[0])) {
                    continue;
                }
                if (!has_location || r >= location.h || c >= location.w) {
                    continue;
                }
                CandidateBox box;
                box.score = row[c];
                box.x1 = round_to_int(static_cast<float>(stride_ * c) / m);
                box.y1 = round_to_int(static_cast<float>(stride_ * r) / m);
                box.x2 = round_to_int(static_cast<float>(stride_ * c + cell_size_) / m);
                box.y2 = round_to_int(static_cast<float>(stride_ * r + cell_size_) / m);
                box.area =
                    static_cast<float>(box.x2 - box.x1) * static_cast<float>(box.y2 - box.y1);
                for (int k = 0; k < 4; k++) {
                    box.regression[k] = location.channel(k).row(r)[c];
                }
                candidates.push_back(box);
            }
        }
        // Each scale is suppressed on its own before joining the others, which keeps the merged
        // list smaller.
        NmsCandidates(candidates, nms_thresholds_[0], "Union");
        first_boxes_.insert(first_boxes_.end(), candidates.begin(), candidates.end());
    }
}

// Crops each candidate from the normalised plane, resizes the crop to `size` × `size`, and keeps
// the candidate only if the network's second score value passes `threshold`. The box edges are
// left unchanged; the new regression is stored for the RefineAndSquare call that Detect makes
// next. Always returns 0.
int MtcnnDetector::RunStage(EncryptedNet& net, int size, const char* regression_blob,
                            const char* landmark_blob, float threshold,
                            const std::vector<CandidateBox>& in, std::vector<CandidateBox>& out) {
    for (const CandidateBox& candidate : in) {
        ncnn::Mat crop;
        // The cut sizes make the crop span x1 to x2 − 1 and y1 to y2 − 1. For x1 = 10 and x2 = 53
        // in a 320-wide plane, it cuts 10 on the left and 267 on the right, leaving 43 columns.
        ncnn::copy_cut_border(image_.channel(0), crop, candidate.y1, image_height_ - candidate.y2,
                              candidate.x1, image_width_ - candidate.x2);
        const ncnn::Mat resized = resize_gray_channels(crop, size, size);
        ncnn::Extractor ex = make_extractor(net, thread_count_, light_mode_);
        ex.input("data", resized);
        ncnn::Mat score, regression, landmarks;
        if (ex.extract("prob1", score) == -100) {
            continue;
        }
        ex.extract(regression_blob, regression);
        if (landmark_blob) {
            ex.extract(landmark_blob, landmarks);
        }
        if (flat_size(score) < 2) {
            continue;
        }
        const float face_score = flat_at(score, 1);
        if (!(face_score > threshold)) {
            continue;
        }
        // Outputs shorter than the values read below skip the candidate.
        if (flat_size(regression) < 4 || (landmark_blob && flat_size(landmarks) < 14)) {
            continue;
        }
        CandidateBox box = candidate;
        for (int k = 0; k < 4; k++) {
            box.regression[k] = flat_at(regression, k);
        }
        box.area = static_cast<float>(box.x2 - box.x1) * static_cast<float>(box.y2 - box.y1);
        box.score = face_score;
        if (landmark_blob) {
            // Landmarks come back as fractions of the input box. For x1 = 10, bw = 43 and a value
            // of 0.5, the landmark lies at 31.5.
            const float bw = static_cast<float>(candidate.x2 - candidate.x1);
            const float bh = static_cast<float>(candidate.y2 - candidate.y1);
            for (int k = 0; k < 7; k++) {
                box.landmark_x[k] =
                    static_cast<float>(candidate.x1) + bw * flat_at(landmarks, 2 * k);
                box.landmark_y[k] =
                    static_cast<float>(candidate.y1) + bh * flat_at(landmarks, 2 * k + 1);
            }
        }
        out.push_back(box);
    }
    return 0;
}

void MtcnnDetector::RefineStage() {
    RunStage(*r_net_, 24, "conv5-2", nullptr, stage_thresholds[1], first_boxes_, second_boxes_);
}

void MtcnnDetector::OutputStage() {
    RunStage(*o_net_, 48, "conv6-2", "conv6-3", stage_thresholds[2], second_boxes_, third_boxes_);
}

// Moves each edge by its regression value times the box size, then grows the shorter side so that
// the box is a square around the same centre. For 10..49 × 20..59 with regression {0.1, 0, 0,
// 0.1}: the edges become 14, 20, 49 and 63, so w = 36, h = 44 and side = 44. The square runs from
// 10..53 by 20..63.
void MtcnnDetector::RefineAndSquare(std::vector<CandidateBox>& boxes, int height, int width) {
    std::vector<CandidateBox> kept;
    for (CandidateBox box : boxes) {
        // The arithmetic runs in double: a damaged or hostile network can give
        // offsets such as 1e9, whose products leave float's exact range and
        // whose rounded edges leave int's. Each edge moves from its own side:
        // the networks' regression outputs are made that way, and measuring
        // the right and bottom edges from the left and top ones would collapse
        // every box.
        const double bw = static_cast<double>(box.x2) - box.x1 + 1.0;
        const double bh = static_cast<double>(box.y2) - box.y1 + 1.0;
        const double left_edge = box.x1 + static_cast<double>(box.regression[0]) * bw;
        const double top_edge = box.y1 + static_cast<double>(box.regression[1]) * bh;
        const double right_edge = box.x2 + static_cast<double>(box.regression[2]) * bw;
        const double bottom_edge = box.y2 + static_cast<double>(box.regression[3]) * bh;
        const double w = right_edge - left_edge + 1.0;
        const double h = bottom_edge - top_edge + 1.0;
        const double side = std::max(w, h);
        const double left = left_edge + w / 2.0 - side / 2.0;
        const double top = top_edge + h / 2.0 - side / 2.0;
        const double right = left + side - 1.0;
        const double bottom = top + side - 1.0;
        // A box with an edge that is not a number or lies far outside any
        // image is no face; dropping it keeps the int edges below and every
        // difference of them in range.
        if (!usable_box_coordinate(left) || !usable_box_coordinate(top) ||
            !usable_box_coordinate(right) || !usable_box_coordinate(bottom)) {
            continue;
        }
        box.x2 = static_cast<int>(std::round(right));
        box.y2 = static_cast<int>(std::round(bottom));
        box.x1 = static_cast<int>(std::round(left));
        box.y1 = static_cast<int>(std::round(top));
        if (box.x1 < 0) {
            box.x1 = 0;
        }
        if (box.y1 < 0) {
            box.y1 = 0;
        }
        if (box.x2 > width) {
            box.x2 = width - 1;
        }
        if (box.y2 > height) {
            box.y2 = height - 1;
        }
        box.area = static_cast<float>(box.x2 - box.x1) * static_cast<float>(box.y2 - box.y1);
        // The size tests use `w` and `h` from before squaring. A box narrower than 18, or as wide
        // as the image, is dropped.
        if (box.x1 < width && box.y1 < height && box.x2 > 0 && box.y2 > 0 && w >= 18.0 &&
            h >= 18.0 && w < width - 1.0 && h < height - 1.0) {
            kept.push_back(box);
        }
    }
    boxes = std::move(kept);
}

// Keeps boxes whose larger side, counted inclusively, lies within `min_size`..`max_size`, in the
// scale of the searched image. With 40..200, a box from 10 to 53 (side 44) stays and one of side
// 30 goes. The edges are then clamped to the image.
void MtcnnDetector::FilterBySize(std::vector<CandidateBox>& boxes, int width, int height) const {
    std::vector<CandidateBox> kept;
    for (CandidateBox box : boxes) {
        const long long side = std::max(static_cast<long long>(box.x2) - box.x1 + 1,
                                        static_cast<long long>(box.y2) - box.y1 + 1);
        if (side < min_size || side > max_size) {
            continue;
        }
        box.x1 = std::max(box.x1, 0);
        box.y1 = std::max(box.y1, 0);
        box.x2 = std::min(box.x2, width - 1);
        box.y2 = std::min(box.y2, height - 1);
        kept.push_back(box);
    }
    boxes = std::move(kept);
}

// Returns -100 when the score output fails, 1 when an output is too short, and 0 otherwise. The
// crop holds raw pixels, so it is normalised here. Its landmarks stay as fractions of the crop for
// TrackFace to scale.
int MtcnnDetector::RunTrackingNet(const ncnn::Mat& crop, CandidateBox& box) {
    ncnn::Mat in;
    ncnn::resize_bilinear(crop, in, 48, 48);
    in.substract_mean_normalize(mean_values_, norm_values_);
    ncnn::Extractor ex = make_extractor(*t_net_, thread_count_, light_mode_);
    ex.input("data", in);
    ncnn::Mat score, regression, landmarks;
    if (ex.extract("prob1", score) == -100) {
        return -100;
    }
    ex.extract("conv6-2", regression);
    ex.extract("conv6-3", landmarks);
    if (flat_size(score) < 2 || flat_size(regression) < 4 || flat_size(landmarks) < 14) {
        return 1;
    }
    box.score = flat_at(score, 1);
    for (int k = 0; k < 4; k++) {
        box.regression[k] = flat_at(regression, k);
    }
    for (int k = 0; k < 7; k++) {
        box.landmark_x[k] = flat_at(landmarks, 2 * k);
        box.landmark_y[k] = flat_at(landmarks, 2 * k + 1);
    }
    return 0;
}

// For each earlier face, the tracking network looks inside that face's own box in the new frame
// and gives a moved, squared box. A -100 from any crop or network run ends the call, leaving the
// faces found so far in `faces`.
int MtcnnDetector::TrackFace(const unsigned char* gray, int width, int height,
                             std::vector<FaceRecord>& previous, std::vector<FaceRecord>& faces) {
    // This check comes before the clear, so on -1 `faces` keeps whatever it held.
    if (!gray || width < 1 || height < 1 || previous.empty()) {
        return -1;
    }
    faces.clear();
    // Suppression rewrites the caller's `previous` in place, dropping overlapping earlier faces
    // before any is tracked.
    NmsFaces(previous, 0.65f, "Union");
    const float fw = static_cast<float>(width);
    const float fh = static_cast<float>(height);
    for (const FaceRecord& face : previous) {
        if (face.x1 >= fw || face.x2 <= 0.f || face.y1 >= fh || face.y2 <= 0.f ||
            face.x2 - face.x1 < 24.f || face.y2 - face.y1 < 24.f) {
            continue;
        }
        const int kx = std::max(truncate_to_int(face.x1), 0);
        const int ky = std::max(truncate_to_int(face.y1), 0);
        int kw = truncate_to_int(face.x2 - face.x1);
        int kh = truncate_to_int(face.y2 - face.y1);
        // kx and ky are inside the frame here; a box as wide as INT_MAX must
        // not wrap the test round.
        if (kw > width - kx) {
            kw = width - kx - 1;
        }
        if (kh > height - ky) {
            kh = height - ky - 1;
        }
        if (kw < 24 || kh < 24) {
            continue;
        }
        const ncnn::Mat crop = ncnn::Mat::from_pixels_roi(gray, ncnn::Mat::PIXEL_GRAY2BGR, width,
                                                          height, kx, ky, kw, kh);
        if (crop.empty()) {
            return -100;
        }
        CandidateBox box;
        const int ret = RunTrackingNet(crop, box);
        if (ret == -100) {
            return -100;
        }
        if (ret != 0 || box.score < params_.track_threshold) {
            continue;
        }
        // For a crop at kx = 100 with kw = 120 and x regression {0.05, −0.05}: x1 = 106 and x2 =
        // 220 − 6 = 214, so bw = 108.
        const float x1 = static_cast<float>(kx) + static_cast<float>(kw) * box.regression[0];
        const float y1 = static_cast<float>(ky) + static_cast<float>(kh) * box.regression[1];
        // The right and bottom edges move from the crop's own right and bottom.
        const float x2 = static_cast<float>(kx + kw) + static_cast<float>(kw) * box.regression[2];
        const float y2 = static_cast<float>(ky + kh) + static_cast<float>(kh) * box.regression[3];
        const float bw = x2 - x1;
        const float bh = y2 - y1;
        // The smaller side is used and must lie strictly between the full-frame `min_face` and
        // `max_face`. Unlike DetectFace, these limits are not divided by `scale_down`.
        const float side = std::min(bw, bh);
        if (!(static_cast<float>(params_.min_face) < side &&
              side < static_cast<float>(params_.max_face))) {
            continue;
        }
        CandidateBox tracked;
        tracked.score = box.score;
        tracked.x1 = round_to_int(std::max(x1 + (bw - side) / 2.f, 0.f));
        tracked.y1 = round_to_int(std::max(y1 + (bh - side) / 2.f, 0.f));
        tracked.x2 = round_to_int(std::min(static_cast<float>(tracked.x1) + side - 1.f, fw - 1.f));
        tracked.y2 = round_to_int(std::min(static_cast<float>(tracked.y1) + side - 1.f, fh - 1.f));
        for (int k = 0; k < 7; k++) {
            tracked.landmark_x[k] =
                static_cast<float>(kx) + static_cast<float>(kw) * box.landmark_x[k];
            tracked.landmark_y[k] =
                static_cast<float>(ky) + static_cast<float>(kh) * box.landmark_y[k];
        }
        // Factor 1 and no offset, because `tracked` is already in frame coordinates. MapBack still
        // clamps it and adds the pose.
        MapBack({tracked}, 1.f, 0.f, 0.f, width, height, faces);
    }
    return 0;
}

// Runs a full detection when the counter reaches `detect_period` and tracks otherwise. Any failure
// sets the counter to `detect_period`, so the next call detects. With period 15 and a face in
// view, one detection is followed by 15 tracked frames. When detection finds nothing, the next
// call fails on the empty previous list, so every other call detects.
int MtcnnDetector::DetectFaceFast(const unsigned char* gray, int width, int height,
                                  std::vector<FaceRecord>& faces) {
    faces.clear();
    if (fast_counter_ == params_.detect_period) {
        if (DetectFace(gray, width, height, faces) < 0) {
            fast_counter_ = params_.detect_period;
            return -1;
        }
        previous_faces_ = faces;
        fast_counter_ = 0;
        return 0;
    }
    if (TrackFace(gray, width, height, previous_faces_, faces) < 0) {
        fast_counter_ = params_.detect_period;
        return -1;
    }
    previous_faces_ = faces;
    fast_counter_++;
    return 0;
}
