/*
 * Keeps where face images go (the page's upload address, the cloud token, the mirror domain and
 * its token), all under lock_, and fills the tokens on TaskThreadSlot threads that retry up to six
 * times. Each fetch stores through StoreUnlessStopped, so a fetch stopped by a newer one or by
 * StopMirrorInit leaves nothing behind. An upload reads its file once, checks that the image is
 * whole and matches its digest, then SendBytes picks mirror storage, the page address or the cloud
 * token, in that order. Failed uploads go to ResendLater, which deletes files that can never be
 * sent and queues the rest; the queue sends them again through the lambda given to resend_.
 */
#include "proctoring/face_upload_targets.h"

#include "foundation/file_digest.h"
#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "foundation/transfer_stop.h"
#include "net/services_api.h"
#include "proctoring/encoded_image.h"
#include "proctoring/image_file_check.h"
#include "proctoring/upload_target_rules.h"

#include <cstdio>
#include <thread>

namespace {

// Every log line of this file goes to this one log.
constexpr const wchar_t* kLogName = L"faceController.txt";
// These texts are compared by CanNeverBeSent and WasChanged, so changing one changes how a failed
// upload is classified.
constexpr const wchar_t* kNoImageFile = L"图片文件不存在";
constexpr const wchar_t* kIncompleteImageFile = L"图片文件不完整";
constexpr const wchar_t* kChangedImageFile = L"it changed since it was made";
// Six tries with up to five waits of 50 x 20 ms = 1 s between them, so a fetch that keeps failing
// waits about 5 s in all.
constexpr int kTries = 6;
constexpr int kWaitSteps = 50;
constexpr auto kWaitStep = std::chrono::milliseconds(20);

// Sleeps up to 50 x 20 ms between tries; false when a stop ended the wait.
bool WaitBetweenTries(const std::stop_token& stop) {
    // The wait is cut into 20 ms steps so that a stop ends it within about one step rather than
    // after the full second.
    for (int step = 0; step < kWaitSteps; step++) {
        if (stop.stop_requested()) {
            return false;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    // A stop that came during the last sleep still counts, so the caller does not start another
    // try after it.
    return !stop.stop_requested();
}

// The hook is shared by every instance and guarded by its own mutex, apart from lock_.
std::mutex stageHookLock;
CFaceUploadTargets::UploadStageHook stageHook;

void RunStageHook(CFaceUploadTargets::UploadStage stage, const std::string& path) {
    // The hook is copied under the mutex and called outside it, so a hook that blocks or calls
    // SetUploadStageHookForTest does not deadlock on the non-recursive mutex.
    CFaceUploadTargets::UploadStageHook hook;
    {
        std::lock_guard guard(stageHookLock);
        hook = stageHook;
    }
    if (hook) {
        hook(stage, path);
    }
}

} // namespace

void CFaceUploadTargets::SetUploadStageHookForTest(UploadStageHook hook) {
    std::lock_guard guard(stageHookLock);
    stageHook = std::move(hook);
}

// The resend queue sends through this lambda, passing the stored digest so a queued file is
// checked again. Changed is tested before Unsendable because CanNeverBeSent is also true for a
// changed file.
CFaceUploadTargets::CFaceUploadTargets(const std::atomic<int32_t>& userId)
    : userId_(userId), resend_(kLogName, [this](int32_t user, const std::string& path,
                                                const std::optional<std::string>& digest,
                                                std::string& objectId, std::wstring& error) {
          if (UploadImage(user, objectId, error, path, digest)) {
              return UploadResendQueue::Outcome::Sent;
          }
          if (WasChanged(error)) {
              return UploadResendQueue::Outcome::Changed;
          }
          return CanNeverBeSent(error) ? UploadResendQueue::Outcome::Unsendable
                                       : UploadResendQueue::Outcome::Failed;
      }) {}

// Only asks for a stop; the slots and the queue are joined by their own destructors, which run
// after this body.
CFaceUploadTargets::~CFaceUploadTargets() {
    RequestStop();
}

// why is passed only to the resend queue, which logs it for each image set it drops.
void CFaceUploadTargets::RequestStop(const char* why) {
    tokenThread_.RequestStop();
    mirrorThread_.RequestStop();
    resend_.RequestStop(why);
}

// The test and the store happen together under lock_, so every other holder of lock_ sees either
// nothing or the whole store.
bool CFaceUploadTargets::StoreUnlessStopped(const std::stop_token& stop,
                                            const std::function<void()>& store) {
    std::lock_guard guard(lock_);
    if (stop.stop_requested()) {
        return false;
    }
    store();
    return true;
}

// The page's upload address ----------------------------------------------------

void CFaceUploadTargets::SetUploadUrl(std::string url) {
    // An empty url skips the check and clears the address.
    if (!url.empty() && !qs::proctoring::IsPlatformUploadUrl(url)) {
        // Photos and cookies go only to the platform's own storage: an
        // address elsewhere is dropped, and uploads then use the cloud token.
        WriteLog(kLogName, FormatString("fun:[%s],host:[%s],err:[%s]\n",
                                        "CFaceDetectionController::ParseUploadUrl",
                                        qs::proctoring::OriginOf(url).c_str(),
                                        "upload address is not a platform host"));
        url.clear();
    }
    // Upload threads read uploadUrl_ in SendBytes, so it is written under lock_.
    std::lock_guard guard(lock_);
    uploadUrl_ = std::move(url);
}

std::string CFaceUploadTargets::GetUploadUrl() {
    std::lock_guard guard(lock_);
    return uploadUrl_;
}

// Cloud token ---------------------------------------------------------------------

void CFaceUploadTargets::StartCloudTokenFetch() {
    {
        std::lock_guard guard(lock_);
        // Cleared before the fetch, so uploads made meanwhile without a page address fail with the
        // cloud-token error instead of using an old token.
        cloudToken_.clear();
    }
    // A newer fetch replaces one still under way: the older one is stopped
    // and stores nothing.
    tokenThread_.Start([this](std::stop_token stop) {
        qs::net::ScopedTransferStop transferStop(stop);
        std::wstring error;
        const std::string token = GetCloudTokenWithRetry(stop, error);
        // When every try failed the empty token is still stored, and the error of the last try is
        // logged only when the store went through.
        if (!StoreUnlessStopped(stop, [&] { cloudToken_ = token; })) {
            return;
        }
        if (!error.empty()) {
            WriteLog(kLogName,
                     FormatString("cloud init result.err:[%s]", WideToAnsi(error).c_str()));
        }
    });
}

std::string CFaceUploadTargets::GetCloudToken() {
    std::lock_guard guard(lock_);
    return cloudToken_;
}

std::string CFaceUploadTargets::GetCloudTokenWithRetry(std::stop_token stop, std::wstring& error) {
    // Only the fetch's own stop ends the tries: the owner's StopAll leaves the
    // token alone.
    const int32_t userId = userId_;
    for (int attempt = 0; attempt < kTries; attempt++) {
        std::string token;
        error.clear();
        if (CServicesApi::GetInstance().GetCloudToken(userId, token, error)) {
            return token;
        }
        // No wait follows the last try; a stop during a wait ends the loop with an empty token.
        if (attempt + 1 < kTries && !WaitBetweenTries(stop)) {
            break;
        }
    }
    return std::string();
}

// Mirror set-up -------------------------------------------------------------------

void CFaceUploadTargets::StartMirrorInit(std::wstring fid) {
    // exchange lets only one set-up start while the flag is set; when the thread cannot be started
    // the flag is reset so a later call can try again.
    if (mirrorRunning_.exchange(true)) {
        return;
    }
    if (!mirrorThread_.Start(
            [this, fid = std::move(fid)](std::stop_token stop) { MirrorInit(stop, fid); })) {
        mirrorRunning_ = false;
    }
}

void CFaceUploadTargets::StopMirrorInit() {
    // The stores are cleared after the stop has been asked for, so a set-up left behind sees the
    // stop in StoreUnlessStopped and cannot write them back.
    mirrorThread_.Stop(std::chrono::milliseconds(500));
    {
        std::lock_guard guard(lock_);
        mirrorCloudToken_.clear();
        mirrorCloudDomain_.clear();
    }
    mirrorRunning_ = false;
    mirrorMode_ = false;
}

void CFaceUploadTargets::GetMirrorCloud(std::string& domain, std::string& token) {
    std::lock_guard guard(lock_);
    domain = mirrorCloudDomain_;
    token = mirrorCloudToken_;
}

std::string CFaceUploadTargets::GetPanMirrorUrlWithRetry(std::stop_token stop,
                                                         const std::wstring& fid,
                                                         std::wstring& error) {
    // An empty fid yields no domain and leaves error empty, so MirrorInit logs nothing.
    if (fid.empty()) {
        return std::string();
    }
    // Unlike the cloud-token fetch, the stop is also tested before each try, so a stopped set-up
    // does not start a request.
    for (int attempt = 0; attempt < kTries && !stop.stop_requested(); attempt++) {
        std::string domain;
        error.clear();
        if (CServicesApi::GetInstance().GetPanMirrorUrl(fid, domain, error)) {
            return domain;
        }
        if (attempt + 1 < kTries && !WaitBetweenTries(stop)) {
            break;
        }
    }
    return std::string();
}

std::string CFaceUploadTargets::GetMirrorCloudTokenWithRetry(std::stop_token stop,
                                                             const std::string& domain,
                                                             std::wstring& error) {
    for (int attempt = 0; attempt < kTries && !stop.stop_requested(); attempt++) {
        std::string token;
        error.clear();
        // userId_ is read again on each try.
        if (CServicesApi::GetInstance().GetMirrorCloudToken(userId_, domain, token, error)) {
            return token;
        }
        if (attempt + 1 < kTries && !WaitBetweenTries(stop)) {
            break;
        }
    }
    return std::string();
}

void CFaceUploadTargets::MirrorInit(std::stop_token stop, std::wstring fid) {
    qs::net::ScopedTransferStop transferStop(stop);
    std::string domain, token;
    // A stored domain skips the domain lookup and a stored token skips the token fetch.
    GetMirrorCloud(domain, token);
    std::wstring error;
    if (domain.empty()) {
        domain = GetPanMirrorUrlWithRetry(stop, fid, error);
    }
    // A domain found while its token fetch fails is not stored; the next set-up looks it up again.
    if (!domain.empty() && token.empty()) {
        token = GetMirrorCloudTokenWithRetry(stop, domain, error);
        if (!token.empty()) {
            StoreUnlessStopped(stop, [&] {
                mirrorCloudDomain_ = domain;
                mirrorCloudToken_ = token;
            });
        }
    }
    if (!error.empty()) {
        WriteLog(kLogName, FormatString("mirror init result.err:[%s]", WideToAnsi(error).c_str()));
    }
    // A set-up left behind by StopMirrorInit must not clear the flag of a
    // newer one.
    StoreUnlessStopped(stop, [this] { mirrorRunning_ = false; });
}

// Uploads ---------------------------------------------------------------------------

bool CFaceUploadTargets::CanNeverBeSent(const std::wstring& error) {
    // A changed file counts as one that can never be sent as well.
    return error == kNoImageFile || error == kIncompleteImageFile || WasChanged(error);
}

bool CFaceUploadTargets::WasChanged(const std::wstring& error) {
    return error == kChangedImageFile;
}

bool CFaceUploadTargets::UploadImage(int32_t userId, std::string& objectId, std::wstring& error,
                                     const std::string& path,
                                     const std::optional<std::string>& digest) {
    objectId.clear();
    error.clear();
    // An empty path is reported as a missing file, which CanNeverBeSent treats as final.
    if (path.empty()) {
        error = kNoImageFile;
        return false;
    }
    // Read once: these bytes are checked and these bytes are sent, whatever
    // happens to the file on the candidate's disk meanwhile. Only a file the
    // program made is read, and a link, FIFO or device put in its place is
    // refused without waiting on it.
    RunStageHook(UploadStage::BeforeRead, path);
    std::string bytes, readError;
    // Any read failure, including a file over kMaxImageFileBytes, is reported as a missing file,
    // so a queued image that fails here is dropped.
    if (!ReadFileBytes(path, qs::proctoring::kMaxImageFileBytes, bytes, readError)) {
        error = kNoImageFile;
        return false;
    }
    // A file cut short (a failed write or conversion) is never sent as a photo.
    if (!qs::proctoring::IsCompleteImage(bytes)) {
        error = kIncompleteImageFile;
        return false;
    }
    if (digest) {
        std::string now, digestError;
        // An empty digest, a failed hash or a different hash all count as a changed file; for
        // example, a digest of "" is refused without comparing.
        if (digest->empty() || !BytesSha256(bytes, now, digestError) || now != *digest) {
            error = kChangedImageFile;
            return false;
        }
    }
    RunStageHook(UploadStage::BeforeSend, path);
    return SendBytes(userId, objectId, error, path, bytes);
}

bool CFaceUploadTargets::UploadImageBytes(int32_t userId, std::string& objectId,
                                          std::wstring& error, const std::string& path,
                                          const std::string& bytes) {
    objectId.clear();
    error.clear();
    // Empty bytes are reported as a missing file.
    if (bytes.empty()) {
        error = kNoImageFile;
        return false;
    }
    if (!qs::proctoring::IsCompleteImage(bytes)) {
        error = kIncompleteImageFile;
        return false;
    }
    RunStageHook(UploadStage::BeforeSend, path);
    return SendBytes(userId, objectId, error, path, bytes);
}

bool CFaceUploadTargets::SendBytes(int32_t userId, std::string& objectId, std::wstring& error,
                                   const std::string& path, const std::string& bytes) {
    CServicesApi& api = CServicesApi::GetInstance();
    bool ok = false;
    // Mirror mode wins: with no mirror token the upload fails and does not fall back to the page
    // address or the cloud token.
    if (mirrorMode_) {
        std::string domain, token;
        GetMirrorCloud(domain, token);
        if (token.empty()) {
            error = L"mirror cloud token init fail!";
            return false;
        }
        ok = api.UploadFaceImageInfoFromMirror(userId, domain, token, path, bytes, objectId, error);
    } else {
        std::string url, token;
        {
            std::lock_guard guard(lock_);
            url = uploadUrl_;
            token = cloudToken_;
        }
        // The page's address is used before the cloud token whenever both are set.
        if (!url.empty()) {
            ok = api.UploadFaceImage(userId, url, path, bytes, objectId, error);
        } else if (!token.empty()) {
            ok = api.UploadFaceImageInfo(userId, token, path, bytes, objectId, error);
        } else {
            error = L"cloud token init fail!";
            return false;
        }
    }
    // Any successful send counts, including one made by the resend queue.
    if (ok) {
        // The storage is reachable: images that failed before go now.
        resend_.PlatformReached();
    }
    return ok;
}

// Images that did not reach the storage ---------------------------------------------

void CFaceUploadTargets::ResendLater(const std::stop_token& stop, const char* what, int64_t takenMs,
                                     int32_t userId, std::vector<std::string> paths,
                                     std::vector<std::string> digests, const std::wstring& error,
                                     UploadResendQueue::Sent sent) {
    // The period text names the set in every log line below.
    const std::string period = UploadResendQueue::PeriodText(what, takenMs);
    // A file that can never be sent is not kept.
    if (CanNeverBeSent(error)) {
        for (const std::string& path : paths) {
            std::remove(path.c_str());
            if (WasChanged(error)) {
                WriteLog(kLogName,
                         FormatString("UploadResendQueue|%s: file %s not sent (%s), deleted\n",
                                      period.c_str(), path.c_str(), WideToAnsi(error).c_str()));
            }
        }
        WriteLog(kLogName, FormatString("UploadResendQueue|%s dropped (%s), %zu file(s) deleted\n",
                                        period.c_str(), "the file cannot be sent", paths.size()));
        return;
    }
    // A task that was stopped (the page switched the feature off, it ran past
    // its time, or the program ends) drops its result on purpose, but its
    // images are part of the record: they still go, without a late result.
    if (stop.stop_requested()) {
        WriteLog(kLogName,
                 FormatString("UploadResendQueue|%s was stopped (%s): its %zu file(s) go to the "
                              "resend queue, without a late result\n",
                              period.c_str(), WideToAnsi(error).c_str(), paths.size()));
        sent = nullptr;
    }
    // The digests travel with the paths, so a resend checks each file again before sending it.
    resend_.Add({what, userId, std::move(paths), std::move(sent), std::move(digests), takenMs});
}
