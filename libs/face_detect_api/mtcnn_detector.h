#pragma once

#include <memory>
#include <string>
#include <vector>

#include "libs/face_detect_api/face_detect_api.h"
#include "libs/model_loader/encrypted_net.h"
#include "platform/ncnn/mat.h"

// A face candidate inside one detection call, in prepared-image pixels.
struct CandidateBox {
    float score = 0.f;
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    float area = 0.f;
    float landmark_x[7] = {};
    float landmark_y[7] = {};
    // Offsets of the left, top, right and bottom edges as fractions of the box
    // size, each edge moved from where it stands (the networks' own reading).
    float regression[4] = {};
};

// Three-stage MTCNN cascade (proposal over an image pyramid, refine on 24x24
// crops, output with landmarks on 48x48 crops), a tracker that re-checks known
// faces with the output network alone, and a linear head-pose estimate.
class MtcnnDetector {
public:
    explicit MtcnnDetector(const std::string& model_folder);
    ~MtcnnDetector();
    MtcnnDetector(const MtcnnDetector&) = delete;
    MtcnnDetector& operator=(const MtcnnDetector&) = delete;

    // 0 (the list may stay empty), -1 for no pixels or a size below 1,
    // -100 when the working image comes out empty.
    int DetectFace(const unsigned char* gray, int width, int height,
                   std::vector<FaceRecord>& faces);
    int DetectFaceTwo(const unsigned char* gray, int width, int height,
                      std::vector<FaceRecord>& faces);
    int DetectFaceByRoi(const unsigned char* gray, int width, int height, int x, int y,
                        int region_width, int region_height, std::vector<FaceRecord>& faces);
    // Re-checks `previous` (thinned in place) and fills `faces`; -1 when there is none.
    int TrackFace(const unsigned char* gray, int width, int height,
                  std::vector<FaceRecord>& previous, std::vector<FaceRecord>& faces);
    // A full detection every detect_period calls, tracking in between.
    int DetectFaceFast(const unsigned char* gray, int width, int height,
                       std::vector<FaceRecord>& faces);

    std::string GetVersion() const;
    // False when one of the networks could not be read; MissingModel names the first such one.
    bool IsLoaded() const;
    const std::string& MissingModel() const;
    void SetParams(const DetectParamRecord& params) { params_ = params; }
    const DetectParamRecord& params() const { return params_; }

    // The steps of the cascade, open to tests.
    // Runs the cascade on a prepared image, which it takes over and normalises in place.
    void Detect(ncnn::Mat prepared, std::vector<CandidateBox>& out);
    void ProposalStage();
    void RefineStage();
    void OutputStage();
    static void RefineAndSquare(std::vector<CandidateBox>& boxes, int height, int width);
    void FilterBySize(std::vector<CandidateBox>& boxes, int width, int height) const;
    // 0 with the box filled, 1 when the outputs are missing, -100 when the network fails.
    int RunTrackingNet(const ncnn::Mat& crop, CandidateBox& box);

    int min_size = 80;
    int max_size = 400;
    float stage_thresholds[3] = {0.8f, 0.8f, 0.8f};

private:
    void MapBack(const std::vector<CandidateBox>& boxes, float factor, float offset_x,
                 float offset_y, int width, int height, std::vector<FaceRecord>& faces) const;
    int RunStage(EncryptedNet& net, int size, const char* regression_blob,
                 const char* landmark_blob, float threshold, const std::vector<CandidateBox>& in,
                 std::vector<CandidateBox>& out);

    std::unique_ptr<EncryptedNet> p_net_;
    std::unique_ptr<EncryptedNet> r_net_;
    std::unique_ptr<EncryptedNet> o_net_;
    std::unique_ptr<EncryptedNet> t_net_;
    std::string missing_model_;
    // The normalised frame, one gray plane.
    ncnn::Mat image_;
    int image_width_ = 0;
    int image_height_ = 0;
    const float nms_thresholds_[3] = {0.8f, 0.65f, 0.65f};
    const float mean_values_[3] = {127.5f, 127.5f, 127.5f};
    const float norm_values_[3] = {0.0078125f, 0.0078125f, 0.0078125f};
    std::vector<CandidateBox> first_boxes_;
    std::vector<CandidateBox> second_boxes_;
    std::vector<CandidateBox> third_boxes_;
    const float scale_factor_ = 0.709f;
    const int thread_count_ = 1;
    const int light_mode_ = 0;
    std::vector<FaceRecord> previous_faces_;
    DetectParamRecord params_;
    int fast_counter_ = 15;
    const int stride_ = 4;
    const int cell_size_ = 20;
};

// Scales of the proposal pyramid for a prepared image; none when min_size is below 1.
std::vector<float> PyramidScales(int width, int height, int min_size, int max_size);

// Non-maximum suppression; kind is "Union" or "Min".
void NmsCandidates(std::vector<CandidateBox>& boxes, float threshold, const std::string& kind);
void NmsFaces(std::vector<FaceRecord>& faces, float threshold, const std::string& kind);

// Three head-pose angles from the seven landmarks (x0, y0, ... x6, y6).
void EstimatePose(const float points[14], float pose[3]);
