/*
 * Looks for two virtual machine products' guest interfaces. Each probe runs through
 * qs::sys::RunGuardedProbe with a 1000 ms limit, and only an outcome of Yes counts as a hit.
 * IsInsideVirtualMachine tries the Virtual PC probe first and stops at the first hit, logging
 * which probe succeeded to "virlog.txt".
 */
#include "proctoring/virtual_machine_check.h"

#include "foundation/log_writer.h"
#include "platform/sys/guarded_probe.h"

namespace {

constexpr wchar_t kVirtualLog[] = L"virlog.txt";
constexpr int kProbeTimeoutMs = 1000;

} // namespace

CVirtualMachineCheck& CVirtualMachineCheck::GetInstance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CVirtualMachineCheck& instance = *new CVirtualMachineCheck;
    return instance;
}

bool CVirtualMachineCheck::IsInsideVirtualMachine() {
    if (IsInsideVPC()) {
        WriteLog(kVirtualLog, "IsInsideVPC success");
        return true;
    }
    if (IsInsideVMWare()) {
        WriteLog(kVirtualLog, "IsInsideVMWare success");
        return true;
    }
    return false;
}

bool IsInsideVPC() {
    return qs::sys::RunGuardedProbe(qs::sys::ProbeVirtualPcGuestCall, kProbeTimeoutMs) ==
           qs::sys::ProbeOutcome::Yes;
}

bool IsInsideVMWare() {
    return qs::sys::RunGuardedProbe(qs::sys::ProbeVmwareBackdoor, kProbeTimeoutMs) ==
           qs::sys::ProbeOutcome::Yes;
}
