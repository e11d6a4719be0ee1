/*
 * Checks that RunGuardedProbe runs a probe function apart from the test process and maps its end
 * to an outcome: true gives Yes, false gives No, a fault or an abrupt exit gives Faulted, and a
 * probe still running at the limit gives TimedOut, while the test goes on each time. A second test
 * builds a small sysfs tree in a temporary folder and checks how the Linux WMI query turns block
 * devices into Win32_DiskDrive rows and how it reports other namespaces and classes.
 */
#include "platform/sys/guarded_probe.h"
#include "platform/sys/wmi_query.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qs::sys {
namespace {

bool Faults() {
    ::raise(SIGSEGV);
    return true;
}
// pause() blocks until a signal arrives, so only the guard's time limit can end this probe.
bool Hangs() {
    ::pause();
    return true;
}
bool Says() {
    return true;
}
bool Denies() {
    return false;
}
// Ends with status 1 and no signal, yet the expected outcome is still Faulted, not No.
bool CrashesThroughExit() {
    ::_exit(1); // what a crash handler that ends the process itself would leave
}

TEST(GuardedProbe, AFaultOrAHangEndsTheChildOnly) {
    const struct {
        bool (*probe)();
        ProbeOutcome outcome;
    } cases[] = {{Says, ProbeOutcome::Yes},
                 {Denies, ProbeOutcome::No},
                 {Faults, ProbeOutcome::Faulted},
                 {CrashesThroughExit, ProbeOutcome::Faulted},
                 {Hangs, ProbeOutcome::TimedOut}};
    // Only the hanging probe gets the short 300 ms limit, so the loop waits about that long for it
    // and no longer.
    for (const auto& c : cases) {
        // Generous for the answers, so a loaded machine does not turn them into time-outs.
        EXPECT_EQ(RunGuardedProbe(c.probe, c.outcome == ProbeOutcome::TimedOut ? 300 : 5000),
                  c.outcome);
    }
    // The processor probes themselves, whatever the machine.
    for (auto probe : {ProbeVirtualPcGuestCall, ProbeVmwareBackdoor}) {
        // Each processor probe may answer Yes, No or Faulted depending on the machine; only a hang
        // or a probe that never ran fails the test.
        const ProbeOutcome outcome = RunGuardedProbe(probe, 5000);
        EXPECT_NE(outcome, ProbeOutcome::TimedOut);
        EXPECT_NE(outcome, ProbeOutcome::NotRun);
    }
}

TEST(LinuxWmiQuery, DiskCaptionsComeFromSysfs) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qs_sysfs_XXXXXX").string();
    const std::filesystem::path root = ::mkdtemp(pattern.data());
    // Creates block/<name>/device and writes vendor and model only when given; the vendor gets two
    // trailing spaces and a newline, the model a newline, so the query must trim both.
    const auto disk = [&](const std::string& name, const char* vendor, const char* model) {
        const auto folder = root / "block" / name / "device";
        std::filesystem::create_directories(folder);
        if (vendor != nullptr) {
            std::ofstream(folder / "vendor") << vendor << "  \n";
        }
        if (model != nullptr) {
            std::ofstream(folder / "model") << model << "\n";
        }
    };
    // Both parts are padded with spaces; the expected caption "ATA VBOX HARDDISK" shows each part
    // trimmed and the two joined by one space.
    disk("sda", "ATA     ", "VBOX HARDDISK   ");
    // With no vendor file the caption is the model alone.
    disk("nvme0n1", nullptr, "Samsung SSD 980 1TB");
    // Without a model this disk yields no row, one reason only two rows come back.
    disk("vda", "0x1af4", nullptr); // a virtio disk has no model
    // A block entry with no device folder at all, which also yields no row.
    std::filesystem::create_directories(root / "block" / "loop0");

    auto query = MakeLinuxWmiQuery(root.string());
    // The query text has a double space before the class name and is still accepted.
    const WmiResult disks = query->Run({"ROOT/CIMV2", "select * from  Win32_DiskDrive", {}, 3000});
    EXPECT_EQ(disks.failed_step, WmiStep::None);
    ASSERT_EQ(disks.rows.size(), 2u);
    // The nvme0n1 row is expected before the sda row.
    EXPECT_EQ(disks.rows[0].at("Caption"), L"Samsung SSD 980 1TB");
    EXPECT_EQ(disks.rows[1].at("Caption"), L"ATA VBOX HARDDISK");

    // SecurityCenter2 is flagged unsupported, whereas an unknown class in CIMV2 fails at ExecQuery
    // and an unknown namespace fails at Connect.
    EXPECT_TRUE(query->Run({"ROOT/SecurityCenter2", "SELECT * FROM AntiVirusProduct", {}, 3000})
                    .unsupported);
    EXPECT_EQ(query->Run({"ROOT/CIMV2", "select * from Win32_Nothing", {}, 3000}).failed_step,
              WmiStep::ExecQuery);
    EXPECT_EQ(query->Run({"ROOT/Other", "select * from X", {}, 3000}).failed_step,
              WmiStep::Connect);
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace qs::sys
