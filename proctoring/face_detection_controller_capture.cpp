// The image side of the controller: image files, uploads to the right
// storage, and the start of a screen capture with the page's settings (the
// capture itself is one of its capture tasks).
#include "proctoring/face_detection_controller.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "foundation/time_helpers.h"

namespace {

constexpr const wchar_t* kLogName = L"faceController.txt";
constexpr const wchar_t* kMonitorLog = L"imgmonitor.txt";

} // namespace

// Image files ---------------------------------------------------------------------

std::wstring CFaceDetectionController::MakeImageFolder(const std::wstring& subFolder) {
    const std::wstring folder =
        FormatWideString(L"%ls%d/%ls/", imageBaseFolder_.c_str(), puid.load(), subFolder.c_str());
    if (!PathExists(folder)) {
        CreateDirectoryTree(folder);
    }
    return folder;
}

std::wstring CFaceDetectionController::MakeImagePath(const std::wstring& subFolder,
                                                     const std::wstring& suffix) {
    const std::wstring folder = MakeImageFolder(subFolder);
    // A stamp can repeat after the clock was set back: a name already taken
    // gets the next stamp, so an older image is never overwritten.
    for (;;) {
        const std::wstring path = FormatWideString(L"%ls%ls%ls.jpg", folder.c_str(),
                                                   GetUniqueTimeMsText().c_str(), suffix.c_str());
        if (!PathExists(path)) {
            return path;
        }
    }
}

bool CFaceDetectionController::GetCollectDataToImage(const cv::Mat& image, EncodedImage& encoded) {
    // Made in memory: the bytes sent and their digest are the program's own,
    // whatever appears on the disk meanwhile.
    if (image.empty()) {
        WriteLog(kLogName, "GetCollectDataToImage|mat is empty");
        return false;
    }
    std::string error;
    if (!qs::proctoring::EncodeJpeg(image, qs::proctoring::kPhotoJpegQuality, encoded, error)) {
        WriteLog(kLogName,
                 FormatString("GetCollectDataToImage|imencode failure|%s", error.c_str()));
        return false;
    }
    return true;
}

// Uploads ---------------------------------------------------------------------------

bool CFaceDetectionController::UploadImage(int32_t userId, std::string& objectId,
                                           std::wstring& error, const std::string& path,
                                           const std::optional<std::string>& digest) {
    return targets_.UploadImage(userId, objectId, error, path, digest);
}

// Screen capture ------------------------------------------------------------------

void CFaceDetectionController::StartAutoCapture() {
    WriteLog(kMonitorLog, "auto cap start\r\n");
    const CaptureSettings settings = GetScreenCaptureByAutomaticSettings();
    captures_.StartCapture(settings.enable, settings.funconfig);
}

void CFaceDetectionController::StartHandCapture() {
    WriteLog(kMonitorLog, "hand cap start\r\n");
    const CaptureSettings settings = GetScreenCaptureByHandSettings();
    captures_.StartCapture(settings.enable, settings.funconfig);
}
