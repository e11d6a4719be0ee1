#pragma once

#include "platform/sys/process_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One process of a snapshot.
struct ProcessRecord {
    std::wstring name; // the executable's file name, lower-cased (letters A to Z only)
    std::uint32_t processId = 0;
    std::uint32_t parentProcessId = 0;
    std::wstring imagePath;   // empty when the process cannot be opened
    std::wstring description; // empty when the image is missing or describes nothing
};

// The running processes, and whether a product runs as a user's process. Writes "soft.txt".
//
// A process that may not be opened counts as one of the machine's own account, so such a
// product process counts as running only through a parent of a user's account.
class CProcessInspector {
public:
    static CProcessInspector& GetInstance();
    explicit CProcessInspector(std::unique_ptr<qs::sys::ProcessSource> source);

    bool FindProcess(std::vector<ProcessRecord>& processes);
    bool IsSoftwareRunningByExe(const std::vector<ProcessRecord>& processes, std::wstring exeName);
    // A tray process ("...tray.exe") whose description names the product, or whose description
    // the product's name holds: one text must hold the other as whole words, and the shorter
    // must have at least four characters, so that a short generic description matches nothing.
    bool IsSoftwareRunningByDescription(const std::vector<ProcessRecord>& processes,
                                        std::wstring displayName);
    bool IsSystemAccountProcess(std::uint32_t processId);
    std::wstring GetProcessImagePath(std::uint32_t processId);
    std::wstring GetFileDescription(std::wstring path);

private:
    std::unique_ptr<qs::sys::ProcessSource> source_;
};

// Whether needle stands in text as a whole word (not inside a run of Latin letters and
// digits) and has at least four characters. Both are compared as given.
bool ContainsWholeWord(const std::wstring& text, const std::wstring& needle);
