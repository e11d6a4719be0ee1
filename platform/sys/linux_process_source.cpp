/*
 * Builds process listings and per-process details from a directory laid out like /proc, and also
 * supplies a table-backed ProcessSource that answers from an in-memory list. The Linux source
 * scans the numeric entries under its root. For each one it reads the stat line, the exe link and
 * the cmdline to get the parent id and a display name, then sorts the result by pid. ImagePath and
 * Account both depend on the exe link, so a process whose link cannot be read has no image and its
 * account cannot be opened. The table source follows the same rules: an empty image means the
 * account cannot be opened.
 */
#include "platform/sys/process_source.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qs::sys {
namespace {

// Returns the text after the last slash, or the whole text when there is no slash; "/usr/bin/x"
// gives "x" and "dir/" gives an empty string.
std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Fails when the link can't be read, leaving target as it was, or when the target is empty once
// the deleted mark is stripped.
bool ReadLink(const std::filesystem::path& link, std::string& target) {
    std::error_code ec;
    const auto path = std::filesystem::read_symlink(link, ec);
    if (ec) {
        return false;
    }
    target = path.string();
    // A replaced image keeps its old path with this mark; the path is what counts.
    constexpr char kDeleted[] = " (deleted)";
    if (target.ends_with(kDeleted)) {
        target.resize(target.size() - std::strlen(kDeleted));
    }
    return !target.empty();
}

// Gives an empty string when the file can't be opened or is empty.
std::string ReadFirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string AccountName(uid_t uid) {
    // Uid 0 is always reported as "system", without looking it up in the password database.
    if (uid == 0) {
        return "system";
    }
    passwd entry{};
    passwd* found = nullptr;
    // Fixed scratch space for getpwuid_r. If the call fails, finds no entry or finds no name, the
    // uid is returned as digits; uid 1000 gives "1000".
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_name != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

// root_ holds one numeric subdirectory per process, and every lookup joins the pid under it.
class LinuxProcessSource final : public ProcessSource {
public:
    explicit LinuxProcessSource(std::string proc_root) : root_(std::move(proc_root)) {}

    // Clears processes first, so a failed call leaves the list empty. Only a failure to open root_
    // is reported; entries that vanish or can't be parsed during the scan are skipped.
    bool Snapshot(std::vector<ProcessEntry>& processes, std::string& error) override {
        processes.clear();
        std::error_code ec;
        std::filesystem::directory_iterator it(root_, ec);
        if (ec) {
            error = root_.string() + ": " + ec.message();
            return false;
        }
        for (const auto& entry : it) {
            const std::string id = entry.path().filename().string();
            // Only all-digit names are processes; entries such as "self" are skipped.
            if (id.empty() ||
                !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                continue;
            }
            ProcessEntry process;
            // stoul throws for digit strings too long for unsigned long, and such entries are
            // skipped.
            try {
                process.pid = static_cast<std::uint32_t>(std::stoul(id));
            } catch (...) {
                continue;
            }
            // "pid (comm) state ppid ...": the short name may itself hold blanks and brackets,
            // so the fields after it are found from the last closing bracket.
            const std::string stat = ReadFirstLine(entry.path() / "stat");
            const auto open = stat.find('(');
            const auto close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close < open) {
                continue; // the process ended while we looked
            }
            // Example: "42 (a) b) S 1 ..." finds close at the second ')', so state reads "S" and
            // ppid reads 1. A failed read leaves ppid as it was.
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            rest >> state >> process.ppid;
            std::string image;
            // The name is the executable's file name; failing that, the base name of the first
            // NUL-separated cmdline argument; failing that, the short name between the brackets in
            // stat.
            if (ReadLink(entry.path() / "exe", image)) {
                process.name = BaseName(image);
            } else {
                std::ifstream cmdline(entry.path() / "cmdline");
                std::string first;
                std::getline(cmdline, first, '\0');
                process.name =
                    first.empty() ? stat.substr(open + 1, close - open - 1) : BaseName(first);
            }
            processes.push_back(std::move(process));
        }
        // Directory order is unspecified, so the list is sorted by pid to give a stable order.
        std::sort(processes.begin(), processes.end(),
                  [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
        return true;
    }

    // Clears path first, so a missing process or an unreadable link leaves it empty.
    bool ImagePath(std::uint32_t pid, std::string& path) override {
        path.clear();
        return ReadLink(root_ / std::to_string(pid) / "exe", path);
    }

    // An unreadable exe link gives CannotOpen before status is read. A status file without a
    // usable Uid line gives NoAccount.
    AccountLookup Account(std::uint32_t pid, std::string& account) override {
        account.clear();
        std::string image;
        if (!ImagePath(pid, image)) {
            return AccountLookup::CannotOpen;
        }
        std::ifstream status(root_ / std::to_string(pid) / "status");
        std::string line;
        while (std::getline(status, line)) {
            // The Uid line lists real, effective, saved and filesystem ids, and only the first
            // (the real uid) is used. A negative or unparsable value ends the scan.
            if (line.rfind("Uid:", 0) == 0) {
                std::istringstream fields(line.substr(4));
                long uid = -1;
                if (fields >> uid && uid >= 0) {
                    account = AccountName(static_cast<uid_t>(uid));
                    return AccountLookup::Found;
                }
                break;
            }
        }
        return AccountLookup::NoAccount;
    }

    // No file description is available here, so the result is always empty.
    std::string FileDescription(const std::string&) override { return {}; }

private:
    std::filesystem::path root_;
};

} // namespace

std::unique_ptr<ProcessSource> MakeLinuxProcessSource(const std::string& proc_root) {
    return std::make_unique<LinuxProcessSource>(proc_root);
}

// Linear search; when pids repeat, the first entry wins.
const TableProcessSource::Process* TableProcessSource::Find(std::uint32_t pid) const {
    for (const auto& process : processes_) {
        if (process.pid == pid) {
            return &process;
        }
    }
    return nullptr;
}

// fail_snapshot makes the call fail with a fixed message and an empty list.
bool TableProcessSource::Snapshot(std::vector<ProcessEntry>& processes, std::string& error) {
    processes.clear();
    if (fail_snapshot) {
        error = "snapshot refused";
        return false;
    }
    for (const auto& process : processes_) {
        processes.push_back({process.name, process.pid, process.ppid});
    }
    return true;
}

// An unknown pid and a known pid with no image both give false and an empty path.
bool TableProcessSource::ImagePath(std::uint32_t pid, std::string& path) {
    const Process* process = Find(pid);
    path = process != nullptr ? process->image : std::string();
    return !path.empty();
}

// Same order of checks as the Linux source: no image gives CannotOpen, and only after that does an
// empty account give NoAccount.
AccountLookup TableProcessSource::Account(std::uint32_t pid, std::string& account) {
    const Process* process = Find(pid);
    account.clear();
    if (process == nullptr || process->image.empty()) {
        return AccountLookup::CannotOpen;
    }
    account = process->account;
    return account.empty() ? AccountLookup::NoAccount : AccountLookup::Found;
}

// Matches the image path exactly and returns the first match's description, or empty when nothing
// matches.
std::string TableProcessSource::FileDescription(const std::string& path) {
    for (const auto& process : processes_) {
        if (process.image == path) {
            return process.description;
        }
    }
    return {};
}

} // namespace qs::sys
