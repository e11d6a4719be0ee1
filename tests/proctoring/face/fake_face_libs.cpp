// Stand-ins for the two face libraries, with the same exported names, for
// tests of the face collection: what they find is decided by the frame and
// by a script in the model folder, so a test can drive the blink rule.
//
// Face detection: the first pixel of the gray frame says what is in it:
// 200 one face in place (box at 250, 150), 150 one face off its place (box
// at 199, 150), 100 two faces, anything else none; 60 is a frame whose
// detection takes 800 ms (it finds nothing), and while it runs the file
// "slow" stands in the model folder.
// Liveness: "<model folder>/script" holds one "left right" eye openness per
// line; each measured frame takes the next line, the last one repeats.
// The real libraries allow no two calls on one handle at once: a call that
// finds another under way on its handle writes the file "overlap" into the
// handle's model folder. Every detection adds one byte to the file
// "detections" there, so a test can wait for frames to have been looked at.

#include "libs/face_detect_api/face_detect_api.h"
#include "libs/live_detect_api/live_detect_api.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct FaceDetectorHandle {
    int frames = 0;
    std::string folder;
    std::atomic<int> inside{0};
};

struct LiveDetectorHandle {
    std::vector<std::pair<float, float>> script;
    size_t next = 0;
    std::string folder;
    std::atomic<int> inside{0};
};

namespace {

// Notes a call on a handle for as long as it runs.
class Inside {
public:
    Inside(std::atomic<int>& count, const std::string& folder) : count_(count) {
        if (count_.fetch_add(1) > 0) {
            std::ofstream(folder + "overlap") << "two calls on one handle at once\n";
        }
    }
    ~Inside() { count_.fetch_sub(1); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;

private:
    std::atomic<int>& count_;
};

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

QS_FACE_API int NQvFaceDetector_Init(InitParamRecord*, FaceDetectorHandle** handle,
                                     const char* model_folder, const char*) {
    *handle = new FaceDetectorHandle;
    (*handle)->folder = model_folder;
    return 0;
}

QS_FACE_API uint8_t NQvFaceDetector_InitParam(FaceDetectorHandle*, const DetectParamRecord*) {
    return 0;
}

QS_FACE_API int NQvFaceDetector_DetectFaceFast(FaceDetectorHandle* handle,
                                               const unsigned char* gray, int, int, int,
                                               std::vector<FaceRecord>* faces) {
    Inside inside(handle->inside, handle->folder);
    handle->frames++;
    std::ofstream(handle->folder + "detections", std::ios::app) << '.';
    faces->clear();
    switch (gray[0]) {
    case 60:
        std::ofstream(handle->folder + "slow") << "a slow detection runs\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        std::remove((handle->folder + "slow").c_str());
        break;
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
    h->folder = model_folder;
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
    Inside inside(handle->inside, handle->folder);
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
