/*
 * Wraps a live-detection library loaded at run time behind one shared instance. Init opens the
 * library from the program folder and makes a detector on its models. CheckAll passes one camera
 * image through it and records both eyes' openness, and IsLive applies IsBlinkRuleMet to the
 * frames recorded so far. CheckAll records nothing until Init has succeeded, and a change of
 * program folder drops both the handle and the records.
 */
#include "proctoring/dynamic_live_detect.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "libs/face_detect_api/face_detect_api.h"
#include "libs/live_detect_api/live_detect_api.h"
#include "platform/win/debug_output.h"

namespace {

constexpr const wchar_t* kLogName = L"dy_err.txt";

using InitFn = decltype(&NDynamicLiveDetector_Init);
using DynamicFn = decltype(&NDynamicLiveDetector_Dynamic);
using FinalizeFn = decltype(&NDynamicLiveDetector_Finalize);

constexpr float kOpen = 6.0f;
constexpr float kClosed = 4.0f;

} // namespace

bool IsBlinkRuleMet(const std::vector<EyeOpenness>& frames) {
    // Frames are taken in pairs, and an odd last frame is dropped, so at least 8 frames are
    // needed.
    const size_t pairs = frames.size() / 2;
    if (pairs < 4) {
        return false;
    }
    std::vector<float> average(pairs);
    for (size_t p = 0; p < pairs; p++) {
        average[p] = (frames[2 * p].left + frames[2 * p + 1].left) * 0.5f;
    }
    // The state goes from 0 to 1 when the left-eye average starts falling after a pair that began
    // with both eyes open. It goes from 1 to 3 when the average starts rising after a pair where
    // each eye was closed in one of its frames. The eye tests use pair p, while the trend compares
    // pair p+1 with it. Example with both eyes equal: pair averages 8, 7, 3, 8, 8 give state 1 at
    // p=0, state 3 at p=2 and true at p=3.
    int state = 0;
    for (size_t p = 0; p + 1 < pairs; p++) {
        // Values that cannot be compared (NaN) give no trend.
        const int trend = average[p + 1] > average[p] ? 1 : average[p + 1] < average[p] ? -1 : 0;
        const EyeOpenness& first = frames[2 * p];
        const EyeOpenness& second = frames[2 * p + 1];
        if (trend == -1 && state == 0 && first.left > kOpen && first.right > kOpen) {
            state = 1;
        }
        if (trend == 1 && state == 1 && (first.left < kClosed || second.left < kClosed) &&
            (first.right < kClosed || second.right < kClosed)) {
            state = 3;
        }
        // This can fire in the same step that set state 3, when the pair's first frame has both
        // eyes open and its second has both closed.
        if (state == 3 && first.left > kOpen && first.right > kOpen) {
            return true;
        }
    }
    return false;
}

CDynamicLiveDetect& CDynamicLiveDetect::GetInstance() {
    static CDynamicLiveDetect instance;
    return instance;
}

CDynamicLiveDetect::CDynamicLiveDetect() : programFolder_(WideToAnsi(GetExeFolder())) {}

CDynamicLiveDetect::~CDynamicLiveDetect() {
    Finalize();
}

std::string CDynamicLiveDetect::GetModelFolder() const {
    return programFolder_ + "models/encrypted_x86model/";
}

bool CDynamicLiveDetect::Init() {
    // A handle made on another program folder's library and models is stale:
    // answering it would report a library ready that this folder lacks.
    const std::string current = WideToAnsi(GetExeFolder());
    if (current != programFolder_) {
        Finalize();
        ClearRecords();
        programFolder_ = current;
    }
    // Once a handle exists Init does nothing more; a failed Init leaves handle_ null, so the next
    // call tries again.
    if (handle_ != nullptr) {
        return true;
    }
    const std::string folder = GetModelFolder();
    std::string error;
    if (!library_.Open(programFolder_, error)) {
        WriteLog(kLogName, FormatString("fun:[%s],path:[%s],err:[%s]\n", "CDynamicLiveDetect::Init",
                                        folder.c_str(), error.c_str()));
        return false;
    }
    auto init = reinterpret_cast<InitFn>(library_.Find("NDynamicLiveDetector_Init"));
    if (init == nullptr) {
        WriteLog(kLogName, FormatString("fun:[%s],err:[%s]\n", "CDynamicLiveDetect::Init",
                                        "NDynamicLiveDetector_Init is not exported"));
        return false;
    }
    qs::win::OutputDebugText("NDynamicLiveDetector_Init|start\r\n");
    InitParamRecord param{};
    param.mode = 2;
    // code stays -1 unless the guarded call runs init, so a call that never ran counts as a
    // failure below.
    int code = -1;
    GuardLibraryCall(kLogName, "CDynamicLiveDetect::Init", "NDynamicLiveDetector_Init", [&] {
        code = init(&param, &handle_, folder.c_str(), folder.c_str());
        return true;
    });
    qs::win::OutputDebugText(FormatString("NDynamicLiveDetector_Init|End|%d\r\n", code));
    // init may have written handle_ even with a negative code; it is reset so that CheckAll and
    // Init see no detector.
    if (code < 0 || handle_ == nullptr) {
        handle_ = nullptr;
        WriteLog(kLogName, FormatString("fun:[%s],path:[%s],code:[%d]\n",
                                        "CDynamicLiveDetect::Init", folder.c_str(), code));
        return false;
    }
    return true;
}

bool CDynamicLiveDetect::CheckAll(const unsigned char* data, int width, int height) {
    if (handle_ == nullptr) {
        WriteLog(kLogName, FormatString("fun:[%s],err:[%s]\n", "CDynamicLiveDetect::CheckAll",
                                        "初始化句柄为空"));
        return false;
    }
    if (data == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    // The function is looked up on every call, and a missing export returns false without a log
    // line.
    auto dynamic = reinterpret_cast<DynamicFn>(library_.Find("NDynamicLiveDetector_Dynamic"));
    LiveFrameRecord record{};
    record.left_eye_openness = -1.0f;
    record.right_eye_openness = -1.0f;
    record.left_eye_score = -1.0f;
    record.right_eye_score = -1.0f;
    record.mouth_ratio = -1.0f;
    int code = -1;
    const bool called =
        dynamic != nullptr &&
        GuardLibraryCall(
            kLogName, "CDynamicLiveDetect::CheckAll", "NDynamicLiveDetector_Dynamic", [&] {
                code = dynamic(handle_, data, width, height, width, 200, 100, 200, 200, &record);
                return true;
            });
    if (!called) {
        return false;
    }
    if (code != 0) {
        WriteLog(kLogName,
                 FormatString("fun:[%s],code:[%d],err:[%s]\n", "CDynamicLiveDetect::CheckAll", code,
                              "NDynamicLiveDetector_Dynamic执行失败"));
        return false;
    }
    std::lock_guard guard(recordLock_);
    // Only the two openness values are kept; the list grows until IsLive finds a blink,
    // ClearRecords runs or the program folder changes.
    records_.push_back({record.left_eye_openness, record.right_eye_openness});
    return true;
}

bool CDynamicLiveDetect::IsLive() {
    // The rule runs on a copy so recordLock_ is not held meanwhile. On failure the records stay,
    // so later frames extend the same sequence.
    std::vector<EyeOpenness> copy = GetRecords();
    if (!IsBlinkRuleMet(copy)) {
        return false;
    }
    ClearRecords();
    return true;
}

void CDynamicLiveDetect::ClearRecords() {
    std::lock_guard guard(recordLock_);
    records_.clear();
}

std::vector<EyeOpenness> CDynamicLiveDetect::GetRecords() {
    std::lock_guard guard(recordLock_);
    return records_;
}

bool CDynamicLiveDetect::Finalize() {
    if (handle_ != nullptr) {
        // Without the export the handle is still dropped, and Finalize returns true in every case.
        if (auto finalize =
                reinterpret_cast<FinalizeFn>(library_.Find("NDynamicLiveDetector_Finalize"))) {
            finalize(handle_);
        }
        handle_ = nullptr;
    }
    return true;
}
