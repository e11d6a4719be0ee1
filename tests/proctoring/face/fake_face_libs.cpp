// Stand-ins for the two face libraries, with the same exported names, for
// tests of the face collection: what they find is decided by the frame and
// by a script in the model folder, so a test can drive the blink rule.
//
// Face detection: the first pixel of the gray frame says what is in it:
// 200 one face in place (box at 250, 150), 150 one face off its place (box
// at 199, 150), 100 two faces, anything else none.
// Liveness: "<model folder>/script" holds one "left right" eye openness per
// line; each measured frame takes the next line, the last one repeats.

#include "libs/face_detect_api/face_detect_api.h"
#include "libs/live_detect_api/live_detect_api.h"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

struct FaceDetectorHandle {
    int frames = 0;
};

struct LiveDetectorHandle {
    std::vector<std::pair<float, float>> script;
    size_t next = 0;
};

namespace {

FaceRecord Face(float x1, float y1) {
    FaceRecord face{};
    face.x1 = x1;
    face.y1 = y1;
    face.x2 = x1 + 100;
    face.y2 = y1 + 100;
    face.score = 0.99f;
    return face;
}

} // namespace

QS_FACE_API int NQvFaceDetector_Init(InitParamRecord*, FaceDetectorHandle** handle, const char*,
                                     const char*) {
    *handle = new FaceDetectorHandle;
    return 0;
}

QS_FACE_API uint8_t NQvFaceDetector_InitParam(FaceDetectorHandle*, const DetectParamRecord*) {
    return 0;
}

QS_FACE_API int NQvFaceDetector_DetectFaceFast(FaceDetectorHandle* handle,
                                               const unsigned char* gray, int, int, int,
                                               std::vector<FaceRecord>* faces) {
    handle->frames++;
    faces->clear();
    switch (gray[0]) {
    case 200:
        faces->push_back(Face(250, 150));
        break;
    case 150:
        faces->push_back(Face(199, 150));
        break;
    case 100:
        faces->push_back(Face(250, 150));
        faces->push_back(Face(420, 150));
        break;
    default:
        break;
    }
    return 0;
}

QS_FACE_API int NQvFaceDetector_Finalize(FaceDetectorHandle* handle) {
    delete handle;
    return 0;
}

QS_LIVE_API int NDynamicLiveDetector_Init(InitParamRecord*, LiveDetectorHandle** handle,
                                          const char* model_folder, const char*) {
    std::ifstream in(std::string(model_folder) + "script");
    if (!in) {
        *handle = nullptr;
        return -1;
    }
    auto* h = new LiveDetectorHandle;
    float left = 0, right = 0;
    while (in >> left >> right) {
        h->script.emplace_back(left, right);
    }
    *handle = h;
    return 0;
}

QS_LIVE_API int NDynamicLiveDetector_Dynamic(LiveDetectorHandle* handle, const unsigned char*, int,
                                             int, int, int, int, int, int,
                                             LiveFrameRecord* record) {
    if (handle->script.empty()) {
        return -1;
    }
    const auto& eyes = handle->script[std::min(handle->next, handle->script.size() - 1)];
    handle->next++;
    record->left_eye_openness = eyes.first;
    record->right_eye_openness = eyes.second;
    return 0;
}

QS_LIVE_API int NDynamicLiveDetector_Finalize(LiveDetectorHandle* handle) {
    delete handle;
    return 0;
}
