/*
 * Wraps an MtcnnDetector behind a C interface that hands out an opaque handle. Init loads the
 * networks from a model folder, builds the handle and copies the detector's version string into
 * it. Each detection call checks its pointers, then forwards to the detector through `guarded`,
 * which turns any exception into -100. Finalize frees both objects. BrightnessException and
 * GetSalt never touch a detector. GetSalt draws from the `rand()` stream that each Init reseeds.
 */
#include "libs/face_detect_api/face_detect_api.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "libs/face_detect_api/mtcnn_detector.h"
#include "libs/model_loader/model_folder.h"

// The handle owns `detector` through a raw pointer that only Finalize deletes. `version` is a
// copy, so the pointer GetVersion returns stays valid until Finalize.
struct FaceDetectorHandle {
    MtcnnDetector* detector = nullptr;
    char version[512] = {};
};

namespace {

// Holds the last value GetSalt produced; GetSalt is the only writer.
int g_salt = 0;

// Exceptions must not cross the C interface; an allocation failure inside a
// detection is reported as a failed network run.
template <typename Fn> int guarded(Fn fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        // -100 is also what the detector methods return when an image cannot be built, so a caller
        // sees one code for both failures.
        return -100;
    } catch (...) {
        return -100;
    }
}

} // namespace

// Returns 0 and sets `*handle` only when every network loaded. It returns -1 for a null `handle`
// (leaving `*handle` unwritten), for a missing model, and for any exception. The first and last
// arguments are ignored.
QS_FACE_API int NQvFaceDetector_Init(InitParamRecord* /*param*/, FaceDetectorHandle** handle,
                                     const char* model_folder, const char* /*unused*/) {
    if (!handle) {
        return -1;
    }
    // Seeds the process-wide `rand()`. Every Init reseeds it, so a GetSalt called before any Init
    // draws from the unseeded sequence.
    srand(static_cast<unsigned>(time(nullptr)));
    try {
        const std::string folder = normalize_model_folder(model_folder);
        auto detector = std::make_unique<MtcnnDetector>(folder);
        if (!detector->IsLoaded()) {
            // A detector without its networks would find no face ever after; the caller must
            // learn now that the library is not ready.
            fprintf(stderr, "face_detect_api: model \"%s\" missing or refused in \"%s\"\n",
                    detector->MissingModel().c_str(), folder.c_str());
            *handle = nullptr;
            return -1;
        }
        // The handle is built only after the load check. If this `new` throws, `detector` still
        // owns the MtcnnDetector and frees it on the way to the catch. `release` then hands
        // ownership to the handle.
        auto* h = new FaceDetectorHandle;
        h->detector = detector.release();
        const std::string version = h->detector->GetVersion();
        // A longer version string is cut to 511 characters plus the terminator.
        snprintf(h->version, sizeof(h->version), "%s", version.c_str());
        *handle = h;
        return 0;
    } catch (...) {
        *handle = nullptr;
        return -1;
    }
}

// Hands the whole sixteen-value record to SetParams. A null handle or record is ignored, and the
// answer is 0 either way, so the caller cannot tell the two apart.
QS_FACE_API uint8_t NQvFaceDetector_InitParam(FaceDetectorHandle* handle,
                                              const DetectParamRecord* param) {
    if (handle && param) {
        handle->detector->SetParams(*param);
    }
    return 0;
}

QS_FACE_API int NQvFaceDetector_DetectFace(FaceDetectorHandle* handle, const unsigned char* gray,
                                           int width, int height, int /*step*/,
                                           std::vector<FaceRecord>* faces) {
    if (!handle || !faces) {
        return -1;
    }
    // The detector clears `faces` first, so a failed run leaves it empty rather than holding the
    // previous frame's results.
    return guarded([&] { return handle->detector->DetectFace(gray, width, height, *faces); });
}

QS_FACE_API int NQvFaceDetector_DetectFaceTwo(FaceDetectorHandle* handle, const unsigned char* gray,
                                              int width, int height, int /*step*/,
                                              std::vector<FaceRecord>* faces) {
    if (!handle || !faces) {
        return -1;
    }
    return guarded([&] { return handle->detector->DetectFaceTwo(gray, width, height, *faces); });
}

QS_FACE_API int NQvFaceDetector_DetectFaceByRoi(FaceDetectorHandle* handle,
                                                const unsigned char* gray, int width, int height,
                                                int /*step*/, int x, int y, int region_width,
                                                int region_height, std::vector<FaceRecord>* faces) {
    if (!handle || !faces) {
        return -1;
    }
    return guarded([&] {
        return handle->detector->DetectFaceByRoi(gray, width, height, x, y, region_width,
                                                 region_height, *faces);
    });
}

QS_FACE_API int NQvFaceDetector_TrackFace(FaceDetectorHandle* handle, const unsigned char* gray,
                                          int width, int height, int /*step*/,
                                          std::vector<FaceRecord>* previous,
                                          std::vector<FaceRecord>* faces) {
    // `previous` is not const because the detector suppresses overlaps in it in place before
    // tracking.
    if (!handle || !previous || !faces) {
        return -1;
    }
    return guarded(
        [&] { return handle->detector->TrackFace(gray, width, height, *previous, *faces); });
}

QS_FACE_API int NQvFaceDetector_DetectFaceFast(FaceDetectorHandle* handle,
                                               const unsigned char* gray, int width, int height,
                                               int /*step*/, std::vector<FaceRecord>* faces) {
    if (!handle || !faces) {
        return -1;
    }
    return guarded([&] { return handle->detector->DetectFaceFast(gray, width, height, *faces); });
}

// Needs no handle. `step` is only compared with `width`: the rows are always read `width` bytes
// apart, and the message does not stop the computation.
QS_FACE_API int NQvFaceDetector_BrightnessException(FaceDetectorHandle* /*handle*/,
                                                    const unsigned char* gray, int width,
                                                    int height, int step, int x, int y,
                                                    int region_width, int region_height,
                                                    float* ratio) {
    if (width != step) {
        printf("img is not gray img!\n");
    }
    // Only the upper ends of `x` and `y` are refused. Negative starts are moved to 0 below.
    if (!gray || !ratio || width < 1 || height < 1 || region_width < 1 || region_height < 1 ||
        x > width - 1 || y > height - 1) {
        printf("input is wrong !\n");
        return -1;
    }
    x = x < 0 ? 0 : x;
    y = y < 0 ? 0 : y;
    // x and y now lie inside the image, so `width - x` cannot overflow where
    // `x + region_width` could for a huge region.
    if (region_width > width - x) {
        region_width = width - x;
    }
    if (region_height > height - y) {
        region_height = height - y;
    }
    long long histogram[256] = {};
    for (int row = y; row < y + region_height; row++) {
        const unsigned char* p = gray + static_cast<size_t>(row) * width + x;
        for (int col = 0; col < region_width; col++) {
            histogram[p[col]]++;
        }
    }
    // `da` is the mean of (pixel − 128), and `ma` is the mean absolute distance of (pixel − 128)
    // from `da`. For pixels 128, 128, 228, 228: da = 50 and ma = (50 + 50 + 50 + 50) / 4 = 50, so
    // the ratio is 1.
    const double n = static_cast<double>(region_width) * region_height;
    double deviation_sum = 0.0;
    for (int i = 0; i < 256; i++) {
        deviation_sum += static_cast<double>(i - 128) * static_cast<double>(histogram[i]);
    }
    const double da = deviation_sum / n;
    double ma = 0.0;
    for (int i = 0; i < 256; i++) {
        ma += std::fabs(static_cast<double>(i) - 128.0 - da) * static_cast<double>(histogram[i]);
    }
    ma /= n;
    *ratio = static_cast<float>(std::fabs(da) / std::fabs(ma));
    return 0;
}

QS_FACE_API const char* NQvFaceDetector_GetVersion(FaceDetectorHandle* handle) {
    // A null handle gets a static literal, so the result is never a null pointer.
    return handle ? handle->version : "";
}

// A null handle is a no-op. Every call gives 0, and the handle must not be used afterwards.
QS_FACE_API int NQvFaceDetector_Finalize(FaceDetectorHandle* handle) {
    if (handle) {
        delete handle->detector;
        delete handle;
    }
    return 0;
}

QS_FACE_API int NQvFaceDetector_GetSalt() {
    // Two draws of rand() multiplied would overflow int here (RAND_MAX is
    // 2^31 - 1); the product is formed in 64 bits and keeps its low 31 bits.
    const long long a = rand();
    const long long b = rand();
    // Masking to 31 bits keeps the result non-negative. For example, a = b = 2^30 gives a product
    // of 2^60, whose low 31 bits are 0.
    g_salt = static_cast<int>((a * b) & 0x7fffffffLL);
    return g_salt;
}
