#include "platform/sys/guarded_probe.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace qs::sys {
namespace {

// Exit codes no crash handler uses, so a fault that a sanitizer or a handler turns into an
// ordinary exit is never read as an answer.
constexpr int kExitYes = 42;
constexpr int kExitNo = 43;

void SleepMs(long ms) {
    timespec pause{0, ms * 1000000L};
    ::nanosleep(&pause, nullptr);
}

} // namespace

ProbeOutcome RunGuardedProbe(bool (*probe)(), int timeout_ms) {
    const pid_t child = ::fork();
    if (child < 0) {
        return ProbeOutcome::NotRun;
    }
    if (child == 0) {
        // Default dispositions, so a fault ends the child at once instead of reaching any
        // handler that the parent installed (a crash reporter must not report it).
        ::signal(SIGILL, SIG_DFL);
        ::signal(SIGSEGV, SIG_DFL);
        ::signal(SIGBUS, SIG_DFL);
        ::signal(SIGFPE, SIG_DFL);
        ::_exit(probe() ? kExitYes : kExitNo);
    }
    constexpr long kPollMs = 5;
    int status = 0;
    for (long waited = 0;; waited += kPollMs) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            return ProbeOutcome::NotRun;
        }
        if (waited >= timeout_ms) {
            ::kill(child, SIGKILL);
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return ProbeOutcome::TimedOut;
        }
        SleepMs(kPollMs);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitYes) {
        return ProbeOutcome::Yes;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kExitNo) {
        return ProbeOutcome::No;
    }
    return ProbeOutcome::Faulted;
}

#if defined(__x86_64__)

bool ProbeVirtualPcGuestCall() {
    // The guest call of that product: with EAX = 1 and EBX = 0 it leaves EBX at 0 inside the
    // machine; anywhere else the bytes are an invalid instruction and the child ends.
    std::uint64_t rax = 1;
    std::uint64_t rbx = 0;
    asm volatile(".byte 0x0f, 0x3f, 0x07, 0x0b" : "+a"(rax), "+b"(rbx) : : "rcx", "rdx", "memory");
    return rbx == 0;
}

bool ProbeVmwareBackdoor() {
    // The backdoor port: reading it with the magic in EAX and the "get version" command in ECX
    // echoes the magic into EBX inside the machine; elsewhere the port read is refused.
    constexpr std::uint32_t kMagic = 0x564D5868; // "VMXh"
    constexpr std::uint32_t kPort = 0x5658;      // "VX"
    constexpr std::uint32_t kGetVersion = 10;
    std::uint32_t eax = kMagic;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = kGetVersion;
    std::uint32_t edx = kPort;
    asm volatile("inl %%dx, %%eax" : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx) : : "memory");
    return ebx == kMagic;
}

#else

// Other processors have neither interface.
bool ProbeVirtualPcGuestCall() {
    return false;
}
bool ProbeVmwareBackdoor() {
    return false;
}

#endif

} // namespace qs::sys
