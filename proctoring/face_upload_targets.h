#pragma once

#include "foundation/task_thread_slot.h"
#include "proctoring/upload_resend_queue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

// Where the face controller's images go: the page's upload address, the
// cloud-storage token, or in mirror mode the mirror site's storage and its
// token; the fetches of those tokens on threads of their own; the upload of
// one image file to the right one; and the queue that sends failed uploads
// again later. Owned by CFaceDetectionController.
//
// Its one stop signal is the stop token of each fetch: a newer fetch of the
// same kind (or StopMirrorInit, or the owner's end) stops the one under way,
// which then stores nothing.
class CFaceUploadTargets {
public:
    // userId is the owner's current user id, read when a fetch asks for a token.
    explicit CFaceUploadTargets(const std::atomic<int32_t>& userId);
    ~CFaceUploadTargets();
    CFaceUploadTargets(const CFaceUploadTargets&) = delete;
    CFaceUploadTargets& operator=(const CFaceUploadTargets&) = delete;

    // Keeps url as the upload address when its host is one of the platform's
    // upload hosts; any other address is refused (logged) and leaves none.
    void SetUploadUrl(std::string url);
    std::string GetUploadUrl();

    // Clears the token and fetches a new one; a fetch under way is replaced.
    void StartCloudTokenFetch();
    std::string GetCloudToken();

    void SetMirrorMode(bool on) { mirrorMode_ = on; }
    bool IsMirrorMode() const { return mirrorMode_; }
    // fid is the school id. Does nothing while a mirror set-up runs.
    void StartMirrorInit(std::wstring fid);
    // Stops the set-up (waited 500 ms, then left behind), forgets the mirror's
    // storage and leaves mirror mode.
    void StopMirrorInit();
    void GetMirrorCloud(std::string& domain, std::string& token);

    // Uploads one image file to the storage of the current mode. The file is
    // read once; with a digest (see DigestOfNewImage) those bytes are checked
    // against it, and the same bytes are sent, so a file replaced at any
    // moment of the upload never reaches the platform. A missing file, one
    // cut short or one that no longer has its digest (an empty digest: none
    // could be taken) is never sent; CanNeverBeSent says so of its error, and
    // WasChanged of a changed file's.
    bool UploadImage(int32_t userId, std::string& objectId, std::wstring& error,
                     const std::string& path,
                     const std::optional<std::string>& digest = std::nullopt);
    // Uploads an image made in memory: bytes go out as they are, named after
    // path's file, and no file is read. Bytes that are not a whole image are
    // never sent (as UploadImage).
    bool UploadImageBytes(int32_t userId, std::string& objectId, std::wstring& error,
                          const std::string& path, const std::string& bytes);
    static bool CanNeverBeSent(const std::wstring& error);
    static bool WasChanged(const std::wstring& error);

    // Tests make the moments around an upload's read of its file happen at
    // will: the hook runs on the uploading thread, with the file's path,
    // before the file is read and again before its bytes go out. Empty: none.
    enum class UploadStage { BeforeRead, BeforeSend };
    using UploadStageHook = std::function<void(UploadStage stage, const std::string& path)>;
    static void SetUploadStageHookForTest(UploadStageHook hook);

    // Queues a task's unsent images (a stopped task's without its late
    // result), or deletes them (logged) when they can never be sent.
    // digests: the SHA-256 of each image's bytes when it was made (see
    // EncodedImage), which its file must still have; takenMs: when the
    // period's images were taken, for the log.
    void ResendLater(const std::stop_token& stop, const char* what, int64_t takenMs, int32_t userId,
                     std::vector<std::string> paths, std::vector<std::string> digests,
                     const std::wstring& error, UploadResendQueue::Sent sent);
    void SetResendPolicy(UploadResendQueue::Policy policy) { resend_.SetPolicy(policy); }
    size_t GetResendCount() const { return resend_.Size(); }
    // The program is ending: every image waiting for a resend is sent at
    // once, up to senders side by side (UploadResendQueue::SendAllNow).
    void SendWhatWaitsNow(size_t senders) { resend_.SendAllNow(senders); }

    // At the owner's end: asks every fetch and the resend queue to stop; why
    // is the reason logged for each image set the resend queue drops then.
    void RequestStop(const char* why = nullptr);

private:
    // Sends bytes to the storage of the current mode.
    bool SendBytes(int32_t userId, std::string& objectId, std::wstring& error,
                   const std::string& path, const std::string& bytes);
    std::string GetCloudTokenWithRetry(std::stop_token stop, std::wstring& error);
    std::string GetPanMirrorUrlWithRetry(std::stop_token stop, const std::wstring& fid,
                                         std::wstring& error);
    std::string GetMirrorCloudTokenWithRetry(std::stop_token stop, const std::string& domain,
                                             std::wstring& error);
    void MirrorInit(std::stop_token stop, std::wstring fid);
    // Runs store under the targets' lock unless the fetch was stopped.
    bool StoreUnlessStopped(const std::stop_token& stop, const std::function<void()>& store);

    const std::atomic<int32_t>& userId_;

    std::mutex lock_;
    std::string uploadUrl_;
    std::string cloudToken_;
    std::string mirrorCloudDomain_;
    std::string mirrorCloudToken_;
    std::atomic<bool> mirrorMode_{false};
    std::atomic<bool> mirrorRunning_{false};

    // Declared after the state they store into, so they are joined first.
    TaskThreadSlot tokenThread_{"qs-face-token"};
    TaskThreadSlot mirrorThread_{"qs-face-mirror"};
    // Declared last: it goes first, with its thread, which uploads through
    // this object.
    UploadResendQueue resend_;
};
