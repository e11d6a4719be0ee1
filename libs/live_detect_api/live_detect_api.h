#pragma once

// live_detect_api: measures one face in an 8-bit gray image for the liveness
// (blink) test: 106 landmarks with head pose, the openness and score of both
// eyes, and a mouth-open ratio. The point vectors of the eye and mouth calls
// are passed by value and destroyed inside the library, so caller and library
// must share the C++ runtime (they do: both are built together against the
// system's libstdc++).

#include <vector>

#include "libs/live_detect_api/live_point.h"

#define QS_LIVE_API extern "C" __attribute__((visibility("default")))

// Declared by the face detection library's header; Init takes it by address
// and reads nothing from it.
struct InitParamRecord;

// The measurements of one frame: 264 floats in this order.
struct LiveFrameRecord {
    float landmarks[212];
    float pose[3];
    float eye_points[24];
    float left_eye_openness;
    float right_eye_openness;
    float left_eye_score;
    float right_eye_score;
    float mouth_points[20];
    float mouth_ratio;
};
static_assert(sizeof(LiveFrameRecord) == 264 * sizeof(float), "264 floats");

struct LiveDetectorHandle;

// Init answers 0 with a new handle, or a negative code (and no handle) when a
// model pair is missing or refused: a library without its models cannot
// measure anything and must not be counted as ready.
QS_LIVE_API int NDynamicLiveDetector_Init(InitParamRecord* param, LiveDetectorHandle** handle,
                                          const char* model_folder, const char* unused);
// Landmarks and pose of a face region into 215 floats.
QS_LIVE_API int NDynamicLiveDetector_Face(LiveDetectorHandle* handle, const unsigned char* gray,
                                          int width, int height, int step, int x, int y,
                                          int region_width, int region_height, float* out);
// Both eyes from exactly seven points into 28 floats: twelve points, then left
// and right openness, then left and right score.
QS_LIVE_API int NDynamicLiveDetector_Eye(LiveDetectorHandle* handle, const unsigned char* gray,
                                         int width, int height, int step,
                                         std::vector<LivePoint> points, float* out);
// The mouth from the first seven points into 21 floats: ten points, then the ratio.
QS_LIVE_API int NDynamicLiveDetector_Mouth(LiveDetectorHandle* handle, const unsigned char* gray,
                                           int width, int height, int step,
                                           std::vector<LivePoint> points, float face_width,
                                           float* out);
// All three measurements of a face region; the record is written only when all succeed.
QS_LIVE_API int NDynamicLiveDetector_Dynamic(LiveDetectorHandle* handle, const unsigned char* gray,
                                             int width, int height, int step, int x, int y,
                                             int region_width, int region_height,
                                             LiveFrameRecord* record);
QS_LIVE_API const char* NDynamicLiveDetector_GetVersion(LiveDetectorHandle* handle);
QS_LIVE_API int NDynamicLiveDetector_Finalize(LiveDetectorHandle* handle);
QS_LIVE_API int NDynamicLiveDetector_GetSalt();
