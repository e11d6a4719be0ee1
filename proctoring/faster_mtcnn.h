#pragma once

#include "proctoring/face_library.h"

#include <string>

struct FaceDetectorHandle;

// The process-wide wrapper of the face detection library
// (libface_detect_api.so in the program folder). Init and InitParam run on
// the controller's library thread, CheckFace only on the face-collection
// thread, Finalize at process exit; it takes no lock.
class CFasterMtcnn {
public:
    static CFasterMtcnn& GetInstance();
    ~CFasterMtcnn();
    CFasterMtcnn(const CFasterMtcnn&) = delete;
    CFasterMtcnn& operator=(const CFasterMtcnn&) = delete;

    // Creates the handle on the models of "models/2019_3_4/encrypted_x86model/"
    // beside the program. False (logged to "faster_err.txt") when the library
    // cannot be opened or refuses its models.
    bool Init();
    bool InitParam();
    // True for exactly one face whose box starts at 200 <= x1 < 300 and
    // 100 <= y1 < 200 in the 8-bit gray image (rows of width bytes).
    bool CheckFace(const unsigned char* data, int width, int height);
    bool Finalize();

    bool HasHandle() const { return handle_ != nullptr; }
    std::string GetModelFolder() const;

private:
    CFasterMtcnn();

    FaceDetectorHandle* handle_ = nullptr;
    std::string programFolder_;
    CFaceLibrary library_{"libface_detect_api.so"};
};
