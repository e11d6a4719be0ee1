/*
 * Turns a process snapshot from a ProcessSource into ProcessRecords and answers whether a named
 * product runs under a user's account. FindProcess fills the list that both IsSoftwareRunning
 * checks then search. One check matches the lower-cased executable name, the other the file
 * description of a tray process. Both use IsSystemAccountProcess to pass over processes of the
 * machine's own account, and ContainsWholeWord decides description matches. A snapshot that fails
 * is written to soft.txt and leaves the list empty.
 */
#include "proctoring/process_inspector.h"

#include "foundation/ascii_case.h"
#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"

#include <algorithm>

namespace {

constexpr wchar_t kSoftLog[] = L"soft.txt";
constexpr std::size_t kShortestWordMatch = 4;

bool IsWordCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

} // namespace

bool ContainsWholeWord(const std::wstring& text, const std::wstring& needle) {
    // A needle of three characters never matches, even when it equals the whole text: "vpn" fails,
    // "zoom" can match.
    if (needle.size() < kShortestWordMatch) {
        return false;
    }
    // Every occurrence is tried, stepping one character on, so an occurrence glued to a word does
    // not hide a later one. Example: text "zoomer zoom", needle "zoom": at 0, text[4] is 'e', so
    // it fails; at 7, the end is the text's end, so it matches.
    for (auto at = text.find(needle); at != std::wstring::npos; at = text.find(needle, at + 1)) {
        const std::size_t end = at + needle.size();
        // Only a Latin letter or digit joined to one of the same kind makes one word; scripts
        // without spaces (Chinese) have their boundaries at every character.
        const bool open = at == 0 || !IsWordCharacter(text[at - 1]) || !IsWordCharacter(needle[0]);
        const bool close =
            end == text.size() || !IsWordCharacter(text[end]) || !IsWordCharacter(needle.back());
        if (open && close) {
            return true;
        }
    }
    return false;
}

CProcessInspector& CProcessInspector::GetInstance() {
    // Never destroyed: a worker thread left behind may still use it while the
    // program exits.
    static CProcessInspector& instance = *new CProcessInspector(qs::sys::MakeLinuxProcessSource());
    return instance;
}

CProcessInspector::CProcessInspector(std::unique_ptr<qs::sys::ProcessSource> source)
    : source_(std::move(source)) {}

bool CProcessInspector::FindProcess(std::vector<ProcessRecord>& processes) {
    processes.clear();
    std::vector<qs::sys::ProcessEntry> entries;
    std::string error;
    if (!source_->Snapshot(entries, error)) {
        WriteLog(kSoftLog, "FindProcess|CreateToolhelp32Snapshot|failure\n");
        return false;
    }
    for (const auto& entry : entries) {
        ProcessRecord record;
        // Lower-cased so that the exact comparison in IsSoftwareRunningByExe, which lower-cases
        // its argument too, ignores the case of A to Z.
        record.name = AsciiLower(Utf8ToWide(entry.name));
        record.processId = entry.pid;
        record.parentProcessId = entry.ppid;
        record.imagePath = GetProcessImagePath(entry.pid);
        // The description is read only when the image path names a file that exists.
        if (PathExists(record.imagePath)) {
            record.description = GetFileDescription(record.imagePath);
        }
        processes.push_back(std::move(record));
    }
    return true;
}

std::wstring CProcessInspector::GetProcessImagePath(std::uint32_t processId) {
    std::string path;
    if (!source_->ImagePath(processId, path)) {
        return {};
    }
    return Utf8ToWide(path);
}

std::wstring CProcessInspector::GetFileDescription(std::wstring path) {
    return Utf8ToWide(source_->FileDescription(WideToUtf8(path)));
}

bool CProcessInspector::IsSystemAccountProcess(std::uint32_t processId) {
    std::string account;
    // A process that cannot be opened counts as the system account's; one with no account does
    // not.
    switch (source_->Account(processId, account)) {
    case qs::sys::AccountLookup::CannotOpen:
        return true;
    case qs::sys::AccountLookup::NoAccount:
        return false;
    case qs::sys::AccountLookup::Found:
        break;
    }
    // Compared after lower-casing, so "SYSTEM" and "System" both count.
    return AsciiLower(Utf8ToWide(account)) == L"system";
}

bool CProcessInspector::IsSoftwareRunningByExe(const std::vector<ProcessRecord>& processes,
                                               std::wstring exeName) {
    exeName = AsciiLower(std::move(exeName));
    if (exeName.empty()) {
        return false;
    }
    for (const auto& process : processes) {
        // An exact match of the whole file name, so exeName must be given as the snapshot names
        // it.
        if (process.name.empty() || process.name != exeName) {
            continue;
        }
        if (!IsSystemAccountProcess(process.processId)) {
            return true;
        }
        // A product service of the machine's account still counts when a user started it.
        if (process.processId == 0 || process.parentProcessId == 0) {
            continue;
        }
        // The parent is searched for in the same snapshot; a parent that had already exited is not
        // found, and the process does not count.
        const auto parent =
            std::find_if(processes.begin(), processes.end(), [&](const ProcessRecord& p) {
                return p.processId == process.parentProcessId;
            });
        if (parent != processes.end() && !IsSystemAccountProcess(parent->processId)) {
            return true;
        }
    }
    return false;
}

bool CProcessInspector::IsSoftwareRunningByDescription(const std::vector<ProcessRecord>& processes,
                                                       std::wstring displayName) {
    displayName = AsciiLower(std::move(displayName));
    if (displayName.empty()) {
        return false;
    }
    for (const auto& process : processes) {
        // Only names holding "tray.exe" anywhere are looked at, e.g. "acmetray.exe".
        if (process.name.empty() || process.name.find(L"tray.exe") == std::wstring::npos ||
            process.description.empty()) {
            continue;
        }
        const std::wstring description = AsciiLower(process.description);
        // Either text may hold the other. Example: description "acme remote desktop" holds the
        // display name "acme"; the display name "acme remote desktop pro" holds the description
        // "acme remote desktop".
        if (!ContainsWholeWord(description, displayName) &&
            !ContainsWholeWord(displayName, description)) {
            continue;
        }
        // Unlike the executable check, there is no fallback to the parent: a tray process of the
        // system account never counts.
        if (!IsSystemAccountProcess(process.processId)) {
            return true;
        }
    }
    return false;
}
