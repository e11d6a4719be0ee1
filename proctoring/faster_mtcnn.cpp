/*
 * Keeps a single face detector whose code is loaded at run time from the program folder through
 * CFaceLibrary, and whose handle is made from the models under that folder. Init must come first:
 * InitParam and CheckFace refuse to work without a handle. Init makes the handle once per program
 * folder and finalizes it and starts over when the folder changes. Calls into the library go
 * through GuardLibraryCall, so a thrown exception is logged and counts as a failure.
 */
#include "proctoring/faster_mtcnn.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "libs/face_detect_api/face_detect_api.h"
#include "platform/win/debug_output.h"

#include <cerrno>
#include <vector>

namespace {

constexpr const wchar_t* kLogName = L"faster_err.txt";

using InitFn = decltype(&NQvFaceDetector_Init);
using InitParamFn = decltype(&NQvFaceDetector_InitParam);
using DetectFn = decltype(&NQvFaceDetector_DetectFaceFast);
using FinalizeFn = decltype(&NQvFaceDetector_Finalize);

} // namespace

CFasterMtcnn& CFasterMtcnn::GetInstance() {
    static CFasterMtcnn instance;
    return instance;
}

// The folder is taken at construction, and Init compares against it on every call.
CFasterMtcnn::CFasterMtcnn() : programFolder_(WideToAnsi(GetExeFolder())) {}

CFasterMtcnn::~CFasterMtcnn() {
    Finalize();
}

std::string CFasterMtcnn::GetModelFolder() const {
    return programFolder_ + "models/2019_3_4/encrypted_x86model/";
}

bool CFasterMtcnn::Init() {
    // A handle made on another program folder's library and models is stale:
    // answering it would report a library ready that this folder lacks.
    const std::string current = WideToAnsi(GetExeFolder());
    // Finalize runs before the folder changes, so the old handle is released through the library
    // that made it.
    if (current != programFolder_) {
        Finalize();
        programFolder_ = current;
    }
    // A handle already made for this folder is reused without reopening anything.
    if (handle_ != nullptr) {
        return true;
    }
    const std::string folder = GetModelFolder();
    qs::win::OutputDebugText(folder);
    std::string error;
    if (!library_.Open(programFolder_, error)) {
        WriteLog(kLogName, FormatString("fun:[%s],path:[%s],err:[%s]\n", "CFasterMtcnn::Init",
                                        folder.c_str(), error.c_str()));
        return false;
    }
    auto init = reinterpret_cast<InitFn>(library_.Find("NQvFaceDetector_Init"));
    if (init == nullptr) {
        WriteLog(kLogName, FormatString("fun:[%s],err:[%s]\n", "CFasterMtcnn::Init",
                                        "NQvFaceDetector_Init is not exported"));
        return false;
    }
    qs::win::OutputDebugText("NQvFaceDetector_Init|Start\r\n");
    InitParamRecord param{};
    param.mode = 2;
    int code = -1;
    // The lambda always returns true, so the guard's answer is not used: an exception leaves code
    // at -1, which fails the test below.
    GuardLibraryCall(kLogName, "CFasterMtcnn::Init", "NQvFaceDetector_Init", [&] {
        code = init(&param, &handle_, folder.c_str(), folder.c_str());
        return true;
    });
    qs::win::OutputDebugText(FormatString("NQvFaceDetector_Init|End|%d\r\n", code));
    // A negative code or no handle clears the handle; a positive code with a handle keeps it, so
    // this call returns false but a later Init returns true.
    if (code < 0 || handle_ == nullptr) {
        handle_ = nullptr;
        WriteLog(kLogName, FormatString("fun:[%s],path:[%s],code:[%d]\n", "CFasterMtcnn::Init",
                                        folder.c_str(), code));
        return false;
    }
    return code == 0;
}

bool CFasterMtcnn::InitParam() {
    if (handle_ == nullptr) {
        WriteLog(kLogName, FormatString("fun:[%s],err:[%s]\n", "CFasterMtcnn::InitParam",
                                        "人脸检测句柄为空"));
        return false;
    }
    // A missing export counts as a failed call and is logged like a non-zero answer, with errno.
    auto initParam = reinterpret_cast<InitParamFn>(library_.Find("NQvFaceDetector_InitParam"));
    DetectParamRecord param;
    param.min_face = 80;
    param.max_face = 400;
    param.p_threshold = 0.8f;
    param.r_threshold = 0.8f;
    param.o_threshold = 0.8f;
    param.roi_min_face = 80;
    param.roi_max_face = 400;
    param.roi_p_threshold = 0.5f;
    param.roi_r_threshold = 0.5f;
    param.roi_o_threshold = 0.5f;
    param.scale_down = 2.0f;
    param.pyramid_factor = 0.709f;
    param.p_keep = 10;
    param.r_keep = 5;
    param.track_threshold = 0.5f;
    param.detect_period = 15;
    int answer = -1;
    const bool called =
        initParam != nullptr &&
        GuardLibraryCall(kLogName, "CFasterMtcnn::InitParam", "NQvFaceDetector_InitParam", [&] {
            answer = initParam(handle_, &param);
            return true;
        });
    if (!called || answer != 0) {
        WriteLog(kLogName, FormatString("fun:[%s],gl:[%d],err:[%s]\n", "CFasterMtcnn::InitParam",
                                        errno, "NQvFaceDetector_InitParam执行失败"));
        return false;
    }
    return true;
}

bool CFasterMtcnn::CheckFace(const unsigned char* data, int width, int height) {
    if (handle_ == nullptr) {
        WriteLog(kLogName,
                 FormatString("fun:[%s],err:[%s]\n", "CFasterMtcnn::CheckFace", "初始化句柄为空"));
        return false;
    }
    // Bad input is refused before the export is looked up, and is not written to the log.
    if (data == nullptr || width <= 0 || height <= 0) {
        qs::win::OutputDebugText("NQvFaceDetector_DetectFaceFast|data is empty\r\n");
        return false;
    }
    auto detect = reinterpret_cast<DetectFn>(library_.Find("NQvFaceDetector_DetectFaceFast"));
    std::vector<FaceRecord> faces;
    int code = -1;
    const bool called =
        detect != nullptr &&
        GuardLibraryCall(kLogName, "CFasterMtcnn::CheckFace", "NQvFaceDetector_DetectFaceFast",
                         [&] {
                             // width is passed for two of the arguments.
                             code = detect(handle_, data, width, height, width, &faces);
                             return true;
                         });
    if (!called) {
        return false;
    }
    if (code != 0) {
        WriteLog(kLogName, FormatString("fun:[%s],w:[%d],h:[%d],gl:[%d],code:[%d],err:[%s]\n",
                                        "CFasterMtcnn::CheckFace", width, height, errno, code,
                                        "NQvFaceDetector_DetectFaceFast执行失败"));
        return false;
    }
    // No face or several faces both answer false.
    if (faces.size() != 1) {
        return false;
    }
    const FaceRecord& face = faces.front();
    // The single face's x1 must lie in 200 to 299 and y1 in 100 to 199: a face at (250, 150)
    // passes, one at (300, 150) does not.
    return face.x1 >= 200 && face.x1 < 300 && face.y1 >= 100 && face.y1 < 200;
}

// Without a handle there is nothing to release, which counts as success. A missing export gives
// -1, yet the handle is still cleared, so the next Init makes a new one.
bool CFasterMtcnn::Finalize() {
    if (handle_ == nullptr) {
        return true;
    }
    auto finalize = reinterpret_cast<FinalizeFn>(library_.Find("NQvFaceDetector_Finalize"));
    const int code = finalize != nullptr ? finalize(handle_) : -1;
    handle_ = nullptr;
    return code == 0;
}
