#pragma once

namespace qs::sys {

enum class ProbeOutcome {
    Yes,
    No,
    Faulted,  // the probe was ended by a signal (an invalid instruction, a refused port)
    TimedOut, // it did not answer in time and was killed
    NotRun,   // no child could be started
};

// Runs a probe that may fault in a forked child, so an invalid instruction or a refused I/O
// port ends the child and never this process, whose other threads keep running. The child
// only runs the probe and leaves with its answer; it touches no lock or allocator, since the
// other threads' locks are copied into it as they were. Waits at most timeout_ms.
ProbeOutcome RunGuardedProbe(bool (*probe)(), int timeout_ms);

// The processor probes for two virtual machines' guest interfaces (x86-64). Each executes
// its instruction directly and may fault: call them only through RunGuardedProbe.
bool ProbeVirtualPcGuestCall();
bool ProbeVmwareBackdoor();

} // namespace qs::sys
