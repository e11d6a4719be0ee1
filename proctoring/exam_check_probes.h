#pragma once

#include "foundation/public_function.h"
#include "platform/display/display_backend.h"
#include "proctoring/process_inspector.h"
#include "proctoring/remote_session_check.h"
#include "proctoring/wmi_manager.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the environment check asks of the machine and the platform, one operation per probe.
// The program uses the real probes (MakeSystemExamCheckProbes); tests give scripted ones.
// Every operation is called on the check's run thread.
class ExamCheckProbes {
public:
    virtual ~ExamCheckProbes() = default;

    // Whether the settings leave the item on ("config.ini" JUMP_ALL).
    virtual bool IsCheckItemEnabled(int item) { return CPublicFunction::IsCheckItemEnabled(item); }

    // The network-alive test: the answer, the connection flags and the error met (0: none).
    virtual bool IsNetworkAlive(std::uint32_t& flags, int& lastError) = 0;
    virtual bool GetNewLoginUrl(const std::wstring& schoolId, std::wstring& url,
                                std::wstring& error) = 0;

    // Turns on again the cameras that a run of the program ended by a crash left switched off,
    // so that the check finds them.
    virtual void RestoreSwitchedCameras() = 0;
    // Refreshes the camera lists; then the usable cameras' and the virtual cameras' names.
    virtual void RefreshCameras() = 0;
    virtual std::vector<std::string> GetCameraNames() = 0;
    virtual std::vector<std::string> GetVirtualCameraNames() = 0;

    virtual bool CheckTime(const std::atomic<bool>* cancel) = 0;

    virtual bool GetAllSoftware(std::vector<SecurityProductRecord>& products) = 0;
    virtual bool GetAllSoftware2(const std::wstring& nameSpace, const std::wstring& className,
                                 std::vector<SecurityProductRecord>& products) = 0;
    virtual bool FindProcess(std::vector<ProcessRecord>& processes) = 0;
    virtual bool IsSoftwareRunningByExe(const std::vector<ProcessRecord>& processes,
                                        const std::wstring& exeName) = 0;
    virtual bool IsSoftwareRunningByDescription(const std::vector<ProcessRecord>& processes,
                                                const std::wstring& displayName) = 0;

    virtual bool RefreshInputMethods() = 0;
    virtual bool HasAllowedInputMethod(const std::vector<std::wstring>& allowed) = 0;

    virtual bool GetDiskDriveList(std::vector<std::wstring>& captions) = 0;
    virtual bool IsInsideVirtualMachine() = 0;

    // The desktop's displays, for the screen managers of the check.
    virtual std::shared_ptr<qs::display::DisplayBackend> Displays() = 0;

    virtual RemoteSessionAnswer CheckRemoteSession() = 0;
};

// The probe classes' singletons, the platform service, the network-alive test of this machine,
// the camera device list with the virtual cameras' ids and the desktop's X display.
std::unique_ptr<ExamCheckProbes> MakeSystemExamCheckProbes();
