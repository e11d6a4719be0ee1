#pragma once

#include "foundation/task_thread_slot.h"
#include "foundation/time_helpers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace qs::net_sys {
class NameResolver;
class SocketRuntime;
} // namespace qs::net_sys

// Receives the outcome of a log upload, on the upload's worker thread: an
// empty text for success, else the text to show the candidate.
class CLogControllerDelegate {
public:
    virtual ~CLogControllerDelegate() = default;
    virtual void OnLogUploadResult(std::wstring error) { (void)error; }
};

// Sends the client's log folder to the platform's log service when the
// candidate asks for it: one run at a time on a worker thread reads the PC's
// IPv4 address, packs the log folder into a zip in the data folder named
// after the UTC+8 time, the school, the user and that address, posts it
// (CServicesApi::UploadLogFile), deletes it and reports the outcome through
// the delegate. Only the log folder leaves the machine: the data folder's
// other files (session cookies, IM data, images) never go into the package.
// The hub owns the controller and calls StartUpload and Stop on the UI thread.
class CLogController {
public:
    CLogController();
    // Stops a run still under way (see Stop).
    ~CLogController();
    CLogController(const CLogController&) = delete;
    CLogController& operator=(const CLogController&) = delete;

    // Set by the hub at start-up; null: outcomes are not reported. The delegate is called
    // without the controller's lock held and may call the controller back; a change waits for a
    // report under way on another thread to end.
    void SetDelegate(CLogControllerDelegate* delegate);

    // Starts a run unless one is under way; a request during a run is
    // dropped without a report.
    void StartUpload(std::wstring schoolId, int32_t puid);

    // Teardown: no report follows. A run's transfer is told to end, the run
    // is given 500 ms to finish and is then left to end on its own; exit
    // never waits for a stalled upload.
    void Stop();

    bool IsRunning() const;

    // "<yyyymmddhhmmss>_<school id>[_<puid>]_<address>_exam.zip"; the puid
    // only when it is at least 1, the school id made safe for a file name.
    static std::wstring BuildPackageName(const Utc8Time& stamp, const std::wstring& schoolId,
                                         int32_t puid, const std::string& address);
    // The school id with every character other than ASCII letters, digits,
    // ".", "-" and "_" replaced by "_", at most 64 characters: it cannot
    // name another folder or reach past the file name.
    static std::wstring FileNameSafe(const std::wstring& text);

    // Seams for tests: where the PC's address comes from (GetLocalIp by
    // default), how the log folder is packed into the package (the zip
    // helper's ZipFolder by default; false when it could not be packed) and
    // how the worker thread is started in its slot (false when it could not
    // be started).
    using LocalIpSource = std::function<std::string()>;
    using Packer = std::function<bool(const std::wstring& folder, const std::wstring& zipPath)>;
    using ThreadStarter = std::function<bool(TaskThreadSlot&, TaskThreadSlot::Body)>;
    void SetLocalIpSource(LocalIpSource source);
    void SetPacker(Packer packer);
    void SetThreadStarter(ThreadStarter starter);

private:
    struct State;
    struct Task {
        std::wstring schoolId;
        int32_t puid = 0;
        uint64_t generation = 0;
    };
    // Runs on the slot's thread, whose transfer stop ends the upload on a stop request.
    static void Upload(const std::shared_ptr<State>& state, const Task& task);
    // Waits, with the lock held by `lock`, until no other thread is calling the delegate.
    static void WaitForReport(State& state, std::unique_lock<std::mutex>& lock);

    // Shared with the worker; one that a stop leaves behind runs on until the
    // slot (declared after it, so destroyed first) joins it.
    std::shared_ptr<State> state_;
    ThreadStarter threadStarter_;
    TaskThreadSlot thread_{"qs-log-upload"};
};

// The PC's IPv4 address in dotted form: the first address of the host
// name that is not a loopback address; empty on failure, with the reason in
// "logc.txt". Debian maps the host name to 127.0.1.1 alone, so when the name
// gives only loopback addresses the first IPv4 address of an interface that
// is up stands in, and the loopback address only when there is none.
std::string GetLocalIp();
// The same over given back-ends (tests); `interfaceAddresses` lists the IPv4
// addresses of the interfaces that are up, loopback excluded.
std::string GetLocalIp(qs::net_sys::SocketRuntime& runtime, qs::net_sys::NameResolver& resolver,
                       const std::function<bool(std::string&)>& readHostName,
                       const std::function<std::vector<std::string>()>& interfaceAddresses = {});
