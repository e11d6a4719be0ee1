#pragma once

// face_detect_api: finds faces in 8-bit gray images with an MTCNN cascade.
// Results come back in a std::vector owned by the caller; the library fills
// it, so caller and library must share the C++ runtime (they do: both are
// built together against the system's libstdc++).

#include <cstdint>
#include <vector>

#define QS_FACE_API extern "C" __attribute__((visibility("default")))

// Passed to Init; nothing the library computes depends on it.
struct InitParamRecord {
    int32_t reserved0;
    int32_t reserved1;
    unsigned char* extra_block;
    int32_t extra_length;
    int32_t mode;
    int32_t frame_width;
    int32_t frame_height;
    int32_t frame_value0;
    int32_t frame_value1;
    int16_t short_value;
    int32_t last_value;
};

// Detection parameters; the defaults are what a new detector holds.
struct DetectParamRecord {
    int32_t min_face = 80;
    int32_t max_face = 400;
    float p_threshold = 0.8f;
    float r_threshold = 0.8f;
    float o_threshold = 0.8f;
    int32_t roi_min_face = 80;
    int32_t roi_max_face = 400;
    float roi_p_threshold = 0.5f;
    float roi_r_threshold = 0.5f;
    float roi_o_threshold = 0.5f;
    float scale_down = 2.0f;
    float pyramid_factor = 0.709f;
    int32_t p_keep = 20;
    int32_t r_keep = 5;
    float track_threshold = 0.5f;
    int32_t detect_period = 15;
};
static_assert(sizeof(DetectParamRecord) == 16 * 4, "sixteen four-byte values");

// One found face: head pose, seven landmarks (x0, y0, ... x6, y6), the box and the score.
struct FaceRecord {
    float pose[3];
    float points[14];
    float x1;
    float y1;
    float x2;
    float y2;
    float score;
};
static_assert(sizeof(FaceRecord) == 22 * 4, "22 floats");

struct FaceDetectorHandle;

// Every call but Init and GetSalt needs a live handle; calls on one handle must not overlap.
QS_FACE_API int NQvFaceDetector_Init(InitParamRecord* param, FaceDetectorHandle** handle,
                                     const char* model_folder, const char* unused);
QS_FACE_API uint8_t NQvFaceDetector_InitParam(FaceDetectorHandle* handle,
                                              const DetectParamRecord* param);
QS_FACE_API int NQvFaceDetector_DetectFace(FaceDetectorHandle* handle, const unsigned char* gray,
                                           int width, int height, int step,
                                           std::vector<FaceRecord>* faces);
QS_FACE_API int NQvFaceDetector_DetectFaceTwo(FaceDetectorHandle* handle, const unsigned char* gray,
                                              int width, int height, int step,
                                              std::vector<FaceRecord>* faces);
QS_FACE_API int NQvFaceDetector_DetectFaceByRoi(FaceDetectorHandle* handle,
                                                const unsigned char* gray, int width, int height,
                                                int step, int x, int y, int region_width,
                                                int region_height, std::vector<FaceRecord>* faces);
QS_FACE_API int NQvFaceDetector_TrackFace(FaceDetectorHandle* handle, const unsigned char* gray,
                                          int width, int height, int step,
                                          std::vector<FaceRecord>* previous,
                                          std::vector<FaceRecord>* faces);
QS_FACE_API int NQvFaceDetector_DetectFaceFast(FaceDetectorHandle* handle,
                                               const unsigned char* gray, int width, int height,
                                               int step, std::vector<FaceRecord>* faces);
QS_FACE_API int NQvFaceDetector_BrightnessException(FaceDetectorHandle* handle,
                                                    const unsigned char* gray, int width,
                                                    int height, int step, int x, int y,
                                                    int region_width, int region_height,
                                                    float* ratio);
QS_FACE_API const char* NQvFaceDetector_GetVersion(FaceDetectorHandle* handle);
QS_FACE_API int NQvFaceDetector_Finalize(FaceDetectorHandle* handle);
QS_FACE_API int NQvFaceDetector_GetSalt();
