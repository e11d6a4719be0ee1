/*
 * Implements the environment check's probes for the real machine by passing operations to the
 * program's process-wide service objects: login service, camera setup and device list, time check,
 * WMI manager, process inspector, input-method manager, and the virtual-machine and remote-session
 * checks. Two pieces of state belong to the instance itself: a network-alive tester made when the
 * probes are constructed, and a display backend built on the first Displays call and kept
 * afterwards. The camera name lists come from the device list as last refreshed, so RefreshCameras
 * must run before GetCameraNames or GetVirtualCameraNames.
 */
#include "net/services_api.h"
#include "platform/net_sys/network_alive.h"
#include "proctoring/camera_device_list.h"
#include "proctoring/camera_device_setup.h"
#include "proctoring/exam_check_probes.h"
#include "proctoring/input_method_manage.h"
#include "proctoring/net_time_check.h"
#include "proctoring/network_check.h"
#include "proctoring/remote_session_check.h"
#include "proctoring/virtual_machine_check.h"

#include <mutex>

namespace {

// Reached only through the ExamCheckProbes pointer that MakeSystemExamCheckProbes returns.
// IsCheckItemEnabled keeps the base class's settings lookup.
class SystemExamCheckProbes final : public ExamCheckProbes {
public:
    bool IsNetworkAlive(std::uint32_t& flags, int& lastError) override {
        CNetworkCheck::GetInstance(); // starts the socket runtime, as the check expects
        return alive_->IsNetworkAlive(flags, lastError);
    }
    bool GetNewLoginUrl(const std::wstring& schoolId, std::wstring& url,
                        std::wstring& error) override {
        return CServicesApi::GetInstance().GetNewLoginUrl(schoolId, url, error);
    }
    void RestoreSwitchedCameras() override {
        CCameraDeviceSetup::GetInstance().RestoreSwitchedCameras();
    }
    // The process-wide device list, sorted by the virtual cameras' ids as the controller's
    // camera tasks sort it, so the check and the face check agree on the cameras.
    void RefreshCameras() override {
        std::vector<std::string> ids;
        // The virtual cameras' ids are read first because the list's Refresh takes them as its
        // input.
        CCameraDeviceSetup::GetInstance().GetVirtualCameraDeviceIds(ids);
        CCameraDeviceList::GetInstance().Refresh(ids);
    }
    std::vector<std::string> GetCameraNames() override {
        return CCameraDeviceList::GetInstance().GetCameraNames();
    }
    std::vector<std::string> GetVirtualCameraNames() override {
        return CCameraDeviceList::GetInstance().GetVirtualCameraNames();
    }
    bool CheckTime(const std::atomic<bool>* cancel) override {
        return CNetTimeCheck::GetInstance().CheckTime(cancel);
    }
    bool GetAllSoftware(std::vector<SecurityProductRecord>& products) override {
        return CWMIManager::GetInstance().GetAllSoftware(products);
    }
    bool GetAllSoftware2(const std::wstring& nameSpace, const std::wstring& className,
                         std::vector<SecurityProductRecord>& products) override {
        return CWMIManager::GetInstance().GetAllSoftware2(nameSpace, className, products);
    }
    bool FindProcess(std::vector<ProcessRecord>& processes) override {
        return CProcessInspector::GetInstance().FindProcess(processes);
    }
    bool IsSoftwareRunningByExe(const std::vector<ProcessRecord>& processes,
                                const std::wstring& exeName) override {
        return CProcessInspector::GetInstance().IsSoftwareRunningByExe(processes, exeName);
    }
    bool IsSoftwareRunningByDescription(const std::vector<ProcessRecord>& processes,
                                        const std::wstring& displayName) override {
        return CProcessInspector::GetInstance().IsSoftwareRunningByDescription(processes,
                                                                               displayName);
    }
    bool RefreshInputMethods() override { return CInputMethodManage::GetInstance().Refresh(); }
    bool HasAllowedInputMethod(const std::vector<std::wstring>& allowed) override {
        return CInputMethodManage::GetInstance().HasAllowedInputMethod(allowed);
    }
    bool GetDiskDriveList(std::vector<std::wstring>& captions) override {
        return CWMIManager::GetInstance().GetDiskDriveList(captions);
    }
    bool IsInsideVirtualMachine() override {
        return CVirtualMachineCheck::GetInstance().IsInsideVirtualMachine();
    }
    std::shared_ptr<qs::display::DisplayBackend> Displays() override {
        // call_once builds the backend on the first call only, so concurrent callers wait for that
        // one build and all get the same object. If the lambda throws, the flag stays unset and a
        // later call tries again.
        std::call_once(displays_once_, [this] {
            std::string error;
            // The error text is not kept; only a null result changes what happens next.
            displays_ = qs::display::MakeXrandrBackend("", error);
            if (!displays_) {
                // No X display: a table without outputs counts no monitor.
                displays_ = std::make_shared<qs::display::FakeDisplayBackend>();
            }
        });
        // Shared ownership lets screen managers keep the backend past this call, while the probes
        // keep their own reference for later calls.
        return displays_;
    }
    RemoteSessionAnswer CheckRemoteSession() override {
        return CRemoteSessionCheck::GetInstance().CheckRemoteSession();
    }

private:
    // Made when the probes are constructed, one per instance, and used only by IsNetworkAlive.
    std::unique_ptr<qs::net_sys::NetworkAlive> alive_ = qs::net_sys::MakeLinuxNetworkAlive();
    std::once_flag displays_once_;
    std::shared_ptr<qs::display::DisplayBackend> displays_;
};

} // namespace

// Every call makes a fresh instance with its own network-alive tester and its own display backend.
// The service singletons behind the other operations are shared between instances.
std::unique_ptr<ExamCheckProbes> MakeSystemExamCheckProbes() {
    return std::make_unique<SystemExamCheckProbes>();
}
