/*
 * Exposes the liveness measurements through a C interface around one handle that owns the
 * landmark, eye and mouth models. Init loads all three and builds the version text once. Face, Eye
 * and Mouth each run one model inside guarded and copy its result into the caller's floats only
 * when the model returns 0. Dynamic chains them: Face's landmarks give the seven points that Eye
 * and Mouth take, and the frame record is filled only after all three succeed. GetSalt draws from
 * rand, which Init seeds.
 */
#include "libs/live_detect_api/live_detect_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "libs/live_detect_api/eye_model.h"
#include "libs/live_detect_api/landmark_model.h"
#include "libs/live_detect_api/mouth_model.h"
#include "libs/model_loader/model_folder.h"

// Owns the three models for the handle's lifetime; version is filled once by Init and handed out
// by GetVersion until Finalize deletes the handle.
struct LiveDetectorHandle {
    std::unique_ptr<LandmarkModel> landmark_model;
    std::unique_ptr<EyeModel> eye_model;
    std::unique_ptr<MouthModel> mouth_model;
    char version[512] = {};
};

namespace {

// The last value GetSalt returned, shared by every handle.
int g_salt = 0;

// The seven points the eye and mouth models take: eye corners and eye points,
// the nose point and the two mouth corners.
std::vector<LivePoint> face_points(const LivePoint* lm) {
    auto mid = [](const LivePoint& a, const LivePoint& b) {
        return LivePoint{(a.x + b.x) / 2, (a.y + b.y) / 2};
    };
    // Order matters: MouthModel::Detect reads the nose at index 4 and the mouth corners at 5 and
    // 6, with the eye points ahead of them.
    return {lm[66], lm[70], lm[75], lm[79], lm[54], mid(lm[84], lm[96]), mid(lm[90], lm[100])};
}

// Exceptions must not cross the C interface; an allocation failure inside a
// measurement is reported as a failed network run.
template <typename Fn> int guarded(Fn fn) {
    try {
        return fn();
    } catch (...) {
        return -100;
    }
}

} // namespace

QS_LIVE_API int NDynamicLiveDetector_Init(InitParamRecord* /*param*/, LiveDetectorHandle** handle,
                                          const char* model_folder, const char* /*unused*/) {
    if (!handle) {
        return -1;
    }
    *handle = nullptr;
    // Seeds rand for GetSalt; every Init reseeds it from the current second.
    srand(static_cast<unsigned>(time(nullptr)));
    try {
        const std::string folder = normalize_model_folder(model_folder);
        // h keeps ownership until the last check passes, so each early return or exception
        // destroys whatever models were already built.
        auto h = std::make_unique<LiveDetectorHandle>();
        h->landmark_model = std::make_unique<LandmarkModel>(folder);
        h->eye_model = std::make_unique<EyeModel>(folder);
        h->mouth_model = std::make_unique<MouthModel>(folder);
        // Without its models the library cannot measure anything; saying so
        // here keeps a broken installation from passing as ready.
        const char* missing = !h->landmark_model->IsLoaded() ? "landmark"
                              : !h->eye_model->IsLoaded()    ? "lefteye"
                              : !h->mouth_model->IsLoaded()  ? "yawn"
                                                             : nullptr;
        if (missing) {
            fprintf(stderr, "live_detect_api: model \"%s\" missing or refused in \"%s\"\n", missing,
                    folder.c_str());
            return -1;
        }
        const std::string version =
            h->landmark_model->GetVersion() + ";" + h->eye_model->GetVersion();
        // snprintf cuts an overlong version to 511 characters and always terminates it.
        snprintf(h->version, sizeof(h->version), "%s", version.c_str());
        *handle = h.release();
        return 0;
    } catch (...) {
        return -1;
    }
}

QS_LIVE_API int NDynamicLiveDetector_Face(LiveDetectorHandle* handle, const unsigned char* gray,
                                          int width, int height, int /*step*/, int x, int y,
                                          int region_width, int region_height, float* out) {
    if (!handle || !out) {
        return -1;
    }
    // Layout of out: x,y pairs of the 106 landmarks in floats 0..211, then the three pose angles
    // at 212..214; nothing is written on failure.
    return guarded([&] {
        LandmarkResult result;
        const int code = handle->landmark_model->Detect(gray, width, height, x, y, region_width,
                                                        region_height, result);
        if (code == 0) {
            memcpy(out, result.landmarks, sizeof(result.landmarks));
            memcpy(out + 2 * kLandmarkCount, result.pose, sizeof(result.pose));
        }
        return code;
    });
}

QS_LIVE_API int NDynamicLiveDetector_Eye(LiveDetectorHandle* handle, const unsigned char* gray,
                                         int width, int height, int /*step*/,
                                         std::vector<LivePoint> points, float* out) {
    if (!handle || !out) {
        return -1;
    }
    return guarded([&] {
        EyeResult result;
        const int code = handle->eye_model->Detect(gray, width, height, points, result);
        if (code == 0) {
            memcpy(out, result.left_points, sizeof(result.left_points));
            // Each LivePoint is two floats, so left eye points fill 0..11 and right eye points
            // 12..23.
            memcpy(out + 12, result.right_points, sizeof(result.right_points));
            out[24] = result.left_openness;
            out[25] = result.right_openness;
            out[26] = result.left_score;
            out[27] = result.right_score;
        }
        return code;
    });
}

QS_LIVE_API int NDynamicLiveDetector_Mouth(LiveDetectorHandle* handle, const unsigned char* gray,
                                           int width, int height, int /*step*/,
                                           std::vector<LivePoint> points, float face_width,
                                           float* out) {
    if (!handle || !out) {
        return -1;
    }
    return guarded([&] {
        float score = 0;
        float ratio = 0;
        LivePoint mouth[10];
        const int code = handle->mouth_model->Detect(gray, width, height, points, face_width, score,
                                                     ratio, mouth);
        if (code == 0) {
            // Ten points fill floats 0..19 and the ratio goes to float 20.
            memcpy(out, mouth, sizeof(mouth));
            out[20] = ratio;
        }
        return code;
    });
}

QS_LIVE_API int NDynamicLiveDetector_Dynamic(LiveDetectorHandle* handle, const unsigned char* gray,
                                             int width, int height, int step, int x, int y,
                                             int region_width, int region_height,
                                             LiveFrameRecord* record) {
    if (!handle || !record) {
        return -1;
    }
    // 2 * 106 + 3 = 215 floats, exactly what Face writes.
    float face[2 * kLandmarkCount + 3];
    int code = NDynamicLiveDetector_Face(handle, gray, width, height, step, x, y, region_width,
                                         region_height, face);
    if (code < 0) {
        printf("NDynamicLiveDetector_Face is wrong !");
        return code;
    }
    // The float array is read as LivePoints, which the static_assert in live_point.h fixes at two
    // floats each.
    const std::vector<LivePoint> points = face_points(reinterpret_cast<const LivePoint*>(face));
    float eyes[28];
    // This outer guarded catches a failure to copy points into Eye's by-value vector parameter,
    // which happens before Eye's own guarded runs.
    code = guarded(
        [&] { return NDynamicLiveDetector_Eye(handle, gray, width, height, step, points, eyes); });
    if (code < 0) {
        printf("NDynamicLiveDetector_Eye is wrong !");
        return code;
    }
    float mouth[21];
    // The region width serves as the face width by which MouthRatio divides its corner-line
    // distances on a low score.
    code = guarded([&] {
        return NDynamicLiveDetector_Mouth(handle, gray, width, height, step, points,
                                          static_cast<float>(region_width), mouth);
    });
    if (code < 0) {
        printf("NDynamicLiveDetector_Mouth is wrong !");
        return code;
    }
    // All copying happens here, after the three calls returned 0, so a failing frame leaves the
    // record as it was.
    memcpy(record->landmarks, face, sizeof(record->landmarks));
    memcpy(record->pose, face + 2 * kLandmarkCount, sizeof(record->pose));
    memcpy(record->eye_points, eyes, sizeof(record->eye_points));
    record->left_eye_openness = eyes[24];
    record->right_eye_openness = eyes[25];
    record->left_eye_score = eyes[26];
    record->right_eye_score = eyes[27];
    memcpy(record->mouth_points, mouth, sizeof(record->mouth_points));
    record->mouth_ratio = mouth[20];
    return 0;
}

QS_LIVE_API const char* NDynamicLiveDetector_GetVersion(LiveDetectorHandle* handle) {
    // The pointer stays valid until Finalize deletes the handle; a null handle gets an empty
    // literal.
    return handle ? handle->version : "";
}

QS_LIVE_API int NDynamicLiveDetector_Finalize(LiveDetectorHandle* handle) {
    // Deleting a null pointer does nothing, so Finalize(nullptr) also returns 0.
    delete handle;
    return 0;
}

QS_LIVE_API int NDynamicLiveDetector_GetSalt() {
    // Two draws of rand() multiplied would overflow int here (RAND_MAX is
    // 2^31 - 1); the product is formed in 64 bits and keeps its low 31 bits.
    const long long a = rand();
    const long long b = rand();
    // The mask keeps the result in 0..2^31 - 1, so the cast to int never yields a negative salt.
    g_salt = static_cast<int>((a * b) & 0x7fffffffLL);
    return g_salt;
}
