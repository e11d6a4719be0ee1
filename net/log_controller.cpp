#include "net/log_controller.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "foundation/zip_helper.h"
#include "net/services_api.h"
#include "platform/net_sys/name_resolver.h"
#include "platform/net_sys/socket_runtime.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

bool IsLoopbackAddress(const std::string& address) {
    return address.rfind("127.", 0) == 0;
}

// The IPv4 addresses of the interfaces that are up, in the system's order.
std::vector<std::string> UpInterfaceAddresses() {
    std::vector<std::string> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return result;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
            result.emplace_back(text);
        }
    }
    freeifaddrs(list);
    return result;
}

constexpr const wchar_t* kLogName = L"logc.txt";
constexpr const wchar_t* kNoAddress = L"ip获取失败";
constexpr const wchar_t* kPackFailed = L"文件压缩失败";
constexpr const wchar_t* kUploadFailed = L"文件上传失败";
constexpr size_t kMaxSchoolIdChars = 64;
// How long teardown gives a run to end before leaving it behind.
constexpr std::chrono::milliseconds kStopWait{500};

bool ReadHostName(std::string& name) {
    char buffer[256] = {};
    if (gethostname(buffer, 255) != 0) {
        return false;
    }
    name = buffer;
    return true;
}

} // namespace

struct CLogController::State {
    std::mutex mutex; // guards delegate, generation, workerEnded, reporter, localIp and packer
    std::condition_variable ended;
    CLogControllerDelegate* delegate = nullptr;
    // The thread that is calling the delegate, made without the lock held; none when no report
    // is under way. SetDelegate and Stop wait for that call to end (unless they are made from it),
    // so a delegate taken away is never called afterwards.
    std::thread::id reporter;
    // A run started under an older generation was abandoned: it neither
    // reports nor touches the running flag.
    uint64_t generation = 0;
    bool workerEnded = true;
    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    LocalIpSource localIp;
    Packer packer;
};

CLogController::CLogController() : state_(std::make_shared<State>()) {
    state_->localIp = [] { return GetLocalIp(); };
    state_->packer = [](const std::wstring& folder, const std::wstring& zipPath) {
        return CZipHelper::Instance().ZipFolder(folder, zipPath);
    };
    threadStarter_ = [](TaskThreadSlot& slot, TaskThreadSlot::Body work) {
        return slot.Start(std::move(work));
    };
}

CLogController::~CLogController() {
    Stop();
}

void CLogController::SetDelegate(CLogControllerDelegate* delegate) {
    std::unique_lock lock(state_->mutex);
    WaitForReport(*state_, lock);
    state_->delegate = delegate;
}

void CLogController::WaitForReport(State& state, std::unique_lock<std::mutex>& lock) {
    const std::thread::id self = std::this_thread::get_id();
    // A report only posts the outcome on; the delegate may call back into the controller, and
    // then it is the report's own thread that asks and nothing is waited for.
    state.ended.wait(lock,
                     [&] { return state.reporter == std::thread::id() || state.reporter == self; });
}

void CLogController::SetLocalIpSource(LocalIpSource source) {
    std::lock_guard lock(state_->mutex);
    state_->localIp = std::move(source);
}

void CLogController::SetPacker(Packer packer) {
    std::lock_guard lock(state_->mutex);
    state_->packer = std::move(packer);
}

void CLogController::SetThreadStarter(ThreadStarter starter) {
    threadStarter_ = std::move(starter);
}

bool CLogController::IsRunning() const {
    return state_->running;
}

void CLogController::StartUpload(std::wstring schoolId, int32_t puid) {
    if (state_->running.exchange(true)) {
        return;
    }
    // The previous run has reported; its thread ends right after.
    thread_.Join();
    Task task{std::move(schoolId), puid, 0};
    {
        std::lock_guard lock(state_->mutex);
        task.generation = state_->generation;
        state_->workerEnded = false;
    }
    std::shared_ptr<State> state = state_;
    if (!threadStarter_(thread_, [state, task](std::stop_token) { Upload(state, task); })) {
        // Without a worker nothing would ever clear the flag and every later
        // request would be dropped.
        {
            std::lock_guard lock(state_->mutex);
            state_->workerEnded = true;
        }
        state_->running = false;
        WriteLog(kLogName, "log upload thread failed to start\n");
    }
}

void CLogController::Stop() {
    state_->stop = true;
    thread_.RequestStop();
    bool ended = false;
    {
        std::unique_lock lock(state_->mutex);
        ended = state_->ended.wait_for(lock, kStopWait, [&] { return state_->workerEnded; });
        if (!ended) {
            // A report under way ends before the run is left behind: nothing reaches the
            // delegate once Stop has returned.
            WaitForReport(*state_, lock);
            ++state_->generation;
        }
    }
    if (ended) {
        thread_.Join();
    } else {
        // Its transfer has been told to end; it finishes on its own, only
        // touches the state it shares, and is joined when the slot goes.
        WriteLog(kLogName, "log upload thread left behind at exit\n");
        thread_.Stop(std::chrono::milliseconds(0));
    }
}

std::wstring CLogController::FileNameSafe(const std::wstring& text) {
    std::wstring safe;
    for (wchar_t c : text.substr(0, kMaxSchoolIdChars)) {
        const bool kept = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                          (c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L'_';
        safe += kept ? c : L'_';
    }
    return safe;
}

std::wstring CLogController::BuildPackageName(const Utc8Time& stamp, const std::wstring& schoolId,
                                              int32_t puid, const std::string& address) {
    const std::wstring school = FileNameSafe(schoolId);
    const std::wstring host = AnsiToWide(address);
    if (puid >= 1) {
        return FormatWideString(L"%04d%02d%02d%02d%02d%02d_%ls_%d_%ls_exam.zip", stamp.year,
                                stamp.month, stamp.day, stamp.hour, stamp.minute, stamp.second,
                                school.c_str(), puid, host.c_str());
    }
    return FormatWideString(L"%04d%02d%02d%02d%02d%02d_%ls_%ls_exam.zip", stamp.year, stamp.month,
                            stamp.day, stamp.hour, stamp.minute, stamp.second, school.c_str(),
                            host.c_str());
}

void CLogController::Upload(const std::shared_ptr<State>& state, const Task& task) {
    struct EndMark {
        State& state;
        uint64_t generation;
        ~EndMark() {
            std::lock_guard lock(state.mutex);
            if (generation == state.generation) {
                state.workerEnded = true;
            }
            state.ended.notify_all();
        }
    } endMark{*state, task.generation};

    std::wstring error;
    const std::wstring dataFolder = GetDataFolder();
    const Utc8Time stamp = ConvertMsToUtc8(GetCurrentTimeMs());
    LocalIpSource localIp;
    Packer packer;
    {
        std::lock_guard lock(state->mutex);
        localIp = state->localIp;
        packer = state->packer;
    }
    const std::string address = localIp ? localIp() : std::string();
    if (address.empty()) {
        error = kNoAddress;
    } else {
        if (state->stop) {
            return;
        }
        const std::wstring packagePath =
            dataFolder + BuildPackageName(stamp, task.schoolId, task.puid, address);
        // Only the log folder goes out. The package lies beside it in the
        // data folder, so it is never packed into itself.
        const std::wstring logFolder = GetLogFolder();
        CreateDirectoryTree(logFolder);
        if (!packer || !packer(logFolder, packagePath)) {
            error = kPackFailed;
        } else {
            if (state->stop) {
                return;
            }
            if (CServicesApi::GetInstance().UploadLogFile(task.puid, packagePath, error)) {
                error.clear();
            } else {
                error = kUploadFailed;
            }
            std::error_code ignored;
            std::filesystem::remove(WideToUtf8(packagePath), ignored);
        }
    }

    CLogControllerDelegate* delegate = nullptr;
    {
        std::lock_guard lock(state->mutex);
        if (task.generation != state->generation) {
            return;
        }
        state->running = false;
        if (state->delegate == nullptr || state->stop) {
            return;
        }
        delegate = state->delegate;
        state->reporter = std::this_thread::get_id();
    }
    // The delegate is called without the lock, so that it may call the controller back.
    delegate->OnLogUploadResult(std::move(error));
    {
        std::lock_guard lock(state->mutex);
        state->reporter = std::thread::id();
    }
    state->ended.notify_all();
}

std::string GetLocalIp(qs::net_sys::SocketRuntime& runtime, qs::net_sys::NameResolver& resolver,
                       const std::function<bool(std::string&)>& readHostName,
                       const std::function<std::vector<std::string>()>& interfaceAddresses) {
    qs::net_sys::SocketVersion offered;
    if (runtime.Startup({2, 0}, offered) != 0) {
        WriteLog(kLogName, "WSAStartup failed\n");
        return std::string();
    }
    std::string hostName;
    if (!readHostName(hostName)) {
        WriteLog(kLogName, "gethostname failed\n");
        runtime.Cleanup();
        return std::string();
    }
    std::vector<std::string> addresses;
    std::string error;
    if (!resolver.Resolve(hostName, addresses, error) || addresses.empty()) {
        WriteLog(kLogName, "gethostbyname failed\n");
        runtime.Cleanup();
        return std::string();
    }
    runtime.Cleanup();
    for (const std::string& address : addresses) {
        if (!IsLoopbackAddress(address)) {
            return address;
        }
    }
    if (interfaceAddresses) {
        for (const std::string& address : interfaceAddresses()) {
            if (!IsLoopbackAddress(address)) {
                return address;
            }
        }
    }
    return addresses.front();
}

std::string GetLocalIp() {
    auto runtime = qs::net_sys::MakeLinuxSocketRuntime();
    auto resolver = qs::net_sys::MakeLinuxNameResolver();
    return GetLocalIp(*runtime, *resolver, ReadHostName, UpInterfaceAddresses);
}
