#pragma once

// The processor probes for two virtual machine products' guest interfaces. Each runs in a
// child process of its own, so a probe that faults (as both do on real hardware) ends the
// child and answers false; a probe that does not answer within a second answers false too.
// Writes "virlog.txt".
class CVirtualMachineCheck {
public:
    static CVirtualMachineCheck& GetInstance();
    bool IsInsideVirtualMachine();
};

bool IsInsideVPC();
bool IsInsideVMWare();
