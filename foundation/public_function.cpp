#include "foundation/public_function.h"

#include <cstdio>
#include <mutex>

#include "foundation/config_value_cipher.h"
#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "platform/win/debug_output.h"
#include "platform/win/key_synthesizer.h"
#include "platform/win/profile_file.h"
#include "platform/win/registry_store.h"

namespace {

constexpr size_t kValueBufferChars = 4096;
constexpr const wchar_t* kField = L"field";
constexpr const wchar_t* kLockPolicyKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
constexpr const wchar_t* kLockPolicyValue = L"DisableLockWorkstation";
constexpr const wchar_t* kCustomPhraseKey = L"Software\\Microsoft\\InputMethod\\Settings\\CHS";
constexpr const wchar_t* kCustomPhraseValue = L"Enable EUDP";
constexpr int kVkD = 'D';

std::wstring ConfigPath() {
    return GetExeFolder() + L"config.ini";
}

bool ReadFlag(const wchar_t* section, int defaultValue) {
    return qs::win::GetProfileInt(section, kField, defaultValue, ConfigPath()) != 0;
}

void WriteInt(const wchar_t* section, int value) {
    qs::win::WriteProfileString(section, kField, FormatWideString(L"%d", value), ConfigPath());
}

std::wstring ReadText(const wchar_t* section) {
    return qs::win::GetProfileString(section, kField, L"", kValueBufferChars, ConfigPath());
}

// The [URL] section is read with the narrow functions on the narrow path.
std::string ReadUrlKey(const char* key) {
    return qs::win::GetProfileString("URL", key, "", kValueBufferChars, WideToAnsi(ConfigPath()));
}

qs::win::RegistryStore Registry() {
    return qs::win::RegistryStore(GetDataFolder() + L"registry.ini");
}

// Cuts text at the first separator: returns the piece before it and keeps
// the rest after it (or returns everything and leaves nothing).
template <typename Text> Text CutPiece(Text& text, const Text& separator) {
    const size_t at = text.find(separator);
    if (at == Text::npos) {
        Text piece = text;
        text.clear();
        return piece;
    }
    Text piece = text.substr(0, at);
    text.erase(0, at + separator.size());
    return piece;
}

std::vector<std::wstring> ReadEncipheredList(const wchar_t* section) {
    std::vector<std::wstring> names;
    std::wstring text = ReadText(section);
    while (!text.empty()) {
        const std::wstring piece = CutPiece(text, std::wstring(L"|"));
        const std::string plain = CConfigValueCipher::Instance().Decipher(WideToAnsi(piece));
        std::wstring name = Utf8ToWide(plain);
        if (!name.empty()) {
            names.push_back(std::move(name));
        }
    }
    return names;
}

std::string JoinMirrorUrl(const char* pathKey) {
    std::string url =
        FormatString("%s%s", ReadUrlKey("domain").c_str(), ReadUrlKey(pathKey).c_str());
    ReplaceAll(url, "\\", "/");
    if (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

std::mutex& SkipFlagLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::vector<bool>& SkipFlagCache() {
    static auto* cache = new std::vector<bool>;
    return *cache;
}

void LogKeyboard(const wchar_t* logName, const std::string& line) {
    WriteLog(logName, line);
    qs::win::OutputDebugText(line);
}

void LogRegistryFailure(const char* function, long code, const char* error) {
    WriteLog(L"chs.txt",
             FormatString("fun:[%s],code:[%d,%d],err:[%s]\n", function, static_cast<int>(code),
                          static_cast<int>(qs::win::RegistryStore::LastError()), error));
}

} // namespace

bool CPublicFunction::GetIsQv() {
    return ReadFlag(L"IS_QV", 1);
}
bool CPublicFunction::GetIsDShow() {
    return ReadFlag(L"IS_DSHOW", 1);
}
bool CPublicFunction::GetIsDShowFlag() {
    return ReadFlag(L"IS_DSHOW_FLAG", 0);
}
bool CPublicFunction::GetIsNds() {
    return ReadFlag(L"IS_NDS", 0);
}
bool CPublicFunction::GetProxyEnabled() {
    return ReadFlag(L"PROXY", 0);
}
bool CPublicFunction::GetIsDirectShow() {
    return ReadFlag(L"IS_DIRECTSHOW", 0);
}

int CPublicFunction::GetFfmpegTimeout() {
    const int seconds = qs::win::GetProfileInt(L"FM_TIMEOUT", kField, 0, ConfigPath());
    return seconds > 0 ? seconds : 5;
}

void CPublicFunction::SetIsDShowFlag(int value) {
    WriteInt(L"IS_DSHOW_FLAG", value);
}
void CPublicFunction::SetIsNds(int value) {
    WriteInt(L"IS_NDS", value);
}

void CPublicFunction::ToggleIsDShow() {
    if (!GetIsDShowFlag()) {
        return;
    }
    WriteInt(L"IS_DSHOW", GetIsDShow() ? 0 : 1);
}

std::vector<DnsEntry> CPublicFunction::GetSavedDnsList() {
    std::vector<DnsEntry> entries;
    std::string text = WideToAnsi(ReadText(L"DNS"));
    while (!text.empty()) {
        const std::string part = CutPiece(text, std::string("||"));
        const size_t ampersand = part.find('&');
        if (ampersand == std::string::npos) {
            continue;
        }
        entries.push_back(DnsEntry{part.substr(0, ampersand), part.substr(ampersand + 1)});
    }
    return entries;
}

void CPublicFunction::SetSavedDnsList(const std::wstring& text) {
    qs::win::WriteProfileString(L"DNS", kField, text, ConfigPath());
}

void CPublicFunction::GetInputMethodSettings(std::vector<std::wstring>& allowed,
                                             std::vector<std::wstring>& defaults) {
    allowed = ReadEncipheredList(L"USE_INPUT");
    defaults = ReadEncipheredList(L"DEFAULT_INPUT");
    if (allowed.empty()) {
        allowed.push_back(L"微软");
    }
    if (defaults.empty()) {
        defaults.push_back(L"微软拼音");
    }
}

std::vector<bool> CPublicFunction::GetCheckSkipFlags() {
    {
        std::lock_guard<std::mutex> guard(SkipFlagLock());
        if (!SkipFlagCache().empty()) {
            return SkipFlagCache();
        }
    }
    // The file is read and the value deciphered outside the lock.
    std::vector<bool> flags;
    const std::wstring value = ReadText(L"JUMP_ALL");
    if (!value.empty()) {
        const std::string plain = CConfigValueCipher::Instance().Decipher(WideToAnsi(value));
        for (char c : plain) {
            flags.push_back(c >= '1' && c <= '9');
        }
    }
    std::lock_guard<std::mutex> guard(SkipFlagLock());
    SkipFlagCache() = flags;
    return flags;
}

bool CPublicFunction::IsCheckItemEnabled(int item) {
    if (item > 9 || item < 0) {
        return true;
    }
    const std::vector<bool> flags = GetCheckSkipFlags();
    if (static_cast<size_t>(item) >= flags.size()) {
        return true;
    }
    return !flags[static_cast<size_t>(item)];
}

bool CPublicFunction::IsMirrorEnabled() {
    const std::string value = ReadUrlKey("mirror");
    if (value.empty()) {
        return false;
    }
    const std::string plain = CConfigValueCipher::Instance().Decipher(value);
    return !plain.empty() && plain != "0";
}

std::string CPublicFunction::GetMirrorDomainUrl() {
    return JoinMirrorUrl("domainPath");
}
std::string CPublicFunction::GetMirrorPanUrl() {
    return JoinMirrorUrl("panPath");
}

std::vector<std::string> CPublicFunction::GetVirtualCameraList() {
    std::vector<std::string> names;
    std::FILE* file = std::fopen(WideToAnsi(GetExeFolder() + L"vcamera_config.ini").c_str(), "r");
    if (file == nullptr) {
        return names;
    }
    // Pieces of at most 99 bytes, as the list has always been read: a longer
    // line gives several names.
    char piece[100];
    while (std::fgets(piece, sizeof(piece), file) != nullptr) {
        std::string name = piece;
        ReplaceAll(name, "\r\n", "");
        ReplaceAll(name, "\n", "");
        const char* blanks = " \f\v\r\t\n";
        const size_t first = name.find_first_not_of(blanks);
        if (first == std::string::npos) {
            continue;
        }
        name = name.substr(first, name.find_last_not_of(blanks) - first + 1);
        names.push_back(name);
    }
    std::fclose(file);
    return names;
}

void CPublicFunction::WriteDebugLevelFlag(const std::wstring& value) {
    qs::win::WriteProfileString(L"DEBUG_LEVEL", L"qsvd", value,
                                GetDataFolder() + L"debug_level.ini");
}

bool CPublicFunction::SetDisableLockWorkstation(uint32_t value) {
    const qs::win::RegistryStore registry = Registry();
    if (registry.CreateKey(kLockPolicyKey) != qs::win::kRegistrySuccess) {
        return false;
    }
    return registry.SetDword(kLockPolicyKey, kLockPolicyValue, value) == qs::win::kRegistrySuccess;
}

int CPublicFunction::GetCustomPhraseStatusFromRegedit() {
    const qs::win::RegistryStore registry = Registry();
    const long opened = registry.OpenKey(kCustomPhraseKey);
    if (opened != qs::win::kRegistrySuccess) {
        LogRegistryFailure("CPublicFunction::GetCustomPhraseStatusFromRegedit", opened,
                           "CHS open failed!!");
        return -1;
    }
    uint32_t value = 0;
    const long read = registry.QueryDword(kCustomPhraseKey, kCustomPhraseValue, &value);
    if (read != qs::win::kRegistrySuccess) {
        LogRegistryFailure("CPublicFunction::GetCustomPhraseStatusFromRegedit", read,
                           "get CHS failed!!");
        return 1;
    }
    return static_cast<int>(value);
}

bool CPublicFunction::ChangeCustomPhraseByRegedit(uint32_t value) {
    const qs::win::RegistryStore registry = Registry();
    const long created = registry.CreateKey(kCustomPhraseKey);
    if (created != qs::win::kRegistrySuccess) {
        LogRegistryFailure("CPublicFunction::ChangeCustomPhraseByRegedit", created, "CHS failed!!");
        return false;
    }
    const long set = registry.SetDword(kCustomPhraseKey, kCustomPhraseValue, value);
    if (set != qs::win::kRegistrySuccess) {
        LogRegistryFailure("CPublicFunction::ChangeCustomPhraseByRegedit", set, "set CHS failed!!");
    }
    return set == qs::win::kRegistrySuccess;
}

void CPublicFunction::CorrectWinkeyDispose(int key, int secondKey) {
    qs::win::KeySynthesizer& keys = qs::win::GetKeySynthesizer();
    if (!keys.IsKeyDown(key)) {
        return;
    }
    LogKeyboard(L"winkey.txt",
                FormatString("fun:[%s],key:[%d,%d]\r\n", "CPublicFunction::CorrectWinkeyDispose",
                             key, secondKey));
    keys.SendKey(key, true);
    if (secondKey != 0) {
        keys.SendKey(secondKey, true);
        keys.SendKey(secondKey, false);
    }
    keys.SendKey(key, false);
}

void CPublicFunction::ForceRefreshKeyboard() {
    qs::win::KeySynthesizer& keys = qs::win::GetKeySynthesizer();
    const bool leftWin = keys.IsKeyDown(qs::win::kVkLWin);
    const bool rightWin = keys.IsKeyDown(qs::win::kVkRWin);
    const auto down = [&keys](int virtualKey) { return keys.IsKeyDown(virtualKey) ? 1 : 0; };
    LogKeyboard(L"freekey.txt",
                FormatString("fun:[%s],win:[%d,%d],ctrl:[%d,%d],shift:[%d,%d],alt:[%d,%d]\r\n",
                             "CPublicFunction::ForceRefreshKeyboard", leftWin ? 1 : 0,
                             rightWin ? 1 : 0, down(qs::win::kVkLControl),
                             down(qs::win::kVkRControl), down(qs::win::kVkLShift),
                             down(qs::win::kVkRShift), down(qs::win::kVkLMenu),
                             down(qs::win::kVkRMenu)));
    const auto release = [&keys](int winKey, const char* shape) {
        LogKeyboard(L"freekey.txt",
                    FormatString(shape, "CPublicFunction::ForceRefreshKeyboard", winKey));
        keys.SendKey(winKey, true);
        keys.SendKey(kVkD, true);
        keys.SendKey(kVkD, false);
        keys.SendKey(winKey, false);
    };
    if (leftWin) {
        release(qs::win::kVkLWin, "fun:[%s],key:[%d]--VK_LWIN\r\n");
    }
    if (rightWin) {
        release(qs::win::kVkRWin, "fun:[%s],key:[%d]--VK_RWIN\r\n");
    }
}

void CPublicFunction::ResetSkipFlagCacheForTesting() {
    std::lock_guard<std::mutex> guard(SkipFlagLock());
    SkipFlagCache().clear();
}
