#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qs::sys {

// One running process as a snapshot lists it.
struct ProcessEntry {
    std::string name; // the executable's file name, as the system spells it
    std::uint32_t pid = 0;
    std::uint32_t ppid = 0;
};

enum class AccountLookup {
    CannotOpen, // the process may not be examined by us (nor, so, its account)
    NoAccount,  // examined, but its account cannot be named
    Found,
};

// The running processes and what can be learnt of each. The Linux source reads procfs; the
// table below is the fake for the matching rules.
class ProcessSource {
public:
    virtual ~ProcessSource() = default;
    // False with the reason when no list can be had at all.
    virtual bool Snapshot(std::vector<ProcessEntry>& processes, std::string& error) = 0;
    // The full path of the process's image; false when the process cannot be opened.
    virtual bool ImagePath(std::uint32_t pid, std::string& path) = 0;
    // The account the process runs as: "system" for the machine's own account.
    virtual AccountLookup Account(std::uint32_t pid, std::string& account) = 0;
    // The file's own description texts; empty when it carries none.
    virtual std::string FileDescription(const std::string& path) = 0;
};

// procfs under proc_root. The name is the base name of the image (the "exe" link), else of the
// first command-line word, else the kernel's short name. A process whose "exe" link cannot be
// read (another user's process, a kernel thread) counts as one that cannot be opened. The
// account is the real user of the "Uid:" line: uid 0 is "system", others their login name or,
// without one, the number. Linux executables carry no description: it is always empty.
std::unique_ptr<ProcessSource> MakeLinuxProcessSource(const std::string& proc_root = "/proc");

// A fake process table for tests.
class TableProcessSource final : public ProcessSource {
public:
    struct Process {
        std::string name;
        std::uint32_t pid = 0;
        std::uint32_t ppid = 0;
        std::string image; // empty: the process cannot be opened
        std::string account;
        std::string description;
    };

    void Add(Process process) { processes_.push_back(std::move(process)); }
    bool fail_snapshot = false;

    bool Snapshot(std::vector<ProcessEntry>& processes, std::string& error) override;
    bool ImagePath(std::uint32_t pid, std::string& path) override;
    AccountLookup Account(std::uint32_t pid, std::string& account) override;
    std::string FileDescription(const std::string& path) override;

private:
    const Process* Find(std::uint32_t pid) const;
    std::vector<Process> processes_;
};

} // namespace qs::sys
