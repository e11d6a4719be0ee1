#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One interface of the network whose name servers the DNS repair replaced.
struct DnsEntry {
    std::string interfaceId;
    std::string nameServers;
};

// The program's single reader and writer of its settings: "config.ini" and
// "vcamera_config.ini" in the program folder, "debug_level.ini" in the data
// folder, the registry switches and the keyboard release. Every call reads or
// writes the file afresh, so a changed setting counts at the next call.
class CPublicFunction {
public:
    // Integer switches of "config.ini" (IS_QV and IS_DSHOW default to on).
    static bool GetIsQv();
    static bool GetIsDShow();
    static bool GetIsDShowFlag();
    static bool GetIsNds();
    static bool GetProxyEnabled();
    static bool GetIsDirectShow();
    // FM_TIMEOUT in seconds; missing, 0 or negative gives 5.
    static int GetFfmpegTimeout();

    static void SetIsDShowFlag(int value);
    static void SetIsNds(int value);
    // Flips IS_DSHOW while IS_DSHOW_FLAG is on; does nothing otherwise.
    static void ToggleIsDShow();

    // DNS servers saved by the DNS repair: "id&servers||id&servers".
    static std::vector<DnsEntry> GetSavedDnsList();
    static void SetSavedDnsList(const std::wstring& text);

    // Allowed and default input methods (enciphered lists); never empty.
    static void GetInputMethodSettings(std::vector<std::wstring>& allowed,
                                       std::vector<std::wstring>& defaults);

    // Environment-check items to skip (JUMP_ALL), cached once found.
    static std::vector<bool> GetCheckSkipFlags();
    // True for items without a flag (above 9, beyond the flags, or negative).
    static bool IsCheckItemEnabled(int item);

    // Mirror mode and the mirror site's addresses ([URL] of "config.ini").
    static bool IsMirrorEnabled();
    static std::string GetMirrorDomainUrl();
    static std::string GetMirrorPanUrl();

    // Virtual-camera names of "vcamera_config.ini", one per line.
    static std::vector<std::string> GetVirtualCameraList();

    // Writes [DEBUG_LEVEL] qsvd of "debug_level.ini" in the data folder.
    static void WriteDebugLevelFlag(const std::wstring& value);

    // Registry switches (file-backed registry store under the data folder).
    static bool SetDisableLockWorkstation(uint32_t value);
    // The value; 1 when it cannot be read; -1 when the key cannot be opened.
    static int GetCustomPhraseStatusFromRegedit();
    static bool ChangeCustomPhraseByRegedit(uint32_t value);

    // Releases a Windows key left down while the keyboard hook filtered it;
    // secondKey 0 means none.
    static void CorrectWinkeyDispose(int key, int secondKey);
    // Logs the modifier states and releases a held Windows key.
    static void ForceRefreshKeyboard();

    // Forgets the cached skip flags (tests only; the program never calls it).
    static void ResetSkipFlagCacheForTesting();
};
