/*
 * Keeps registry-style values in a profile file where each key path is a section and each value a
 * line: a DWORD is dword: plus eight hex digits, a binary value is hex: plus comma-separated byte
 * pairs. Every operation first checks the process-wide table of injected failures for its key and
 * operation, and returns that code without touching the file when one is set. Every result,
 * success included, passes through Finish, which records it as the calling thread's last error.
 */
#include "platform/win/registry_store.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/text/ascii_case.h"
#include "platform/win/code_page.h"
#include "platform/win/profile_file.h"

namespace qs::win {

namespace {

// Kept per thread, so one thread's result never changes what LastError gives another.
thread_local long tLastError = kRegistrySuccess;

using FailureKey = std::tuple<std::wstring, RegistryOperation>;

// Allocated once and never deleted, so the mutex is still usable during static destruction at
// exit.
std::mutex& FailureLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// Key paths are matched without regard to ASCII case, as the registry does.
std::map<FailureKey, long>& Failures() {
    static auto* failures = new std::map<FailureKey, long>;
    return *failures;
}

// Looks up the lower-cased path together with the operation, so a failure injected for Write
// leaves Read on the same key untouched.
bool Injected(const std::wstring& keyPath, RegistryOperation operation, long* code) {
    std::lock_guard<std::mutex> guard(FailureLock());
    const auto found = Failures().find({AsciiLower(keyPath), operation});
    if (found == Failures().end()) {
        return false;
    }
    *code = found->second;
    return true;
}

long Finish(long code) {
    tLastError = code;
    return code;
}

} // namespace

RegistryStore::RegistryStore(std::wstring storeFile) : storeFile_(std::move(storeFile)) {}

long RegistryStore::CreateKey(const std::wstring& keyPath) const {
    long code = kRegistrySuccess;
    if (Injected(keyPath, RegistryOperation::Create, &code)) {
        return Finish(code);
    }
    // Any failure to make the section is reported as access denied.
    const bool ok = CreateProfileSection(WideToMultiByte(keyPath), WideToMultiByte(storeFile_));
    return Finish(ok ? kRegistrySuccess : kRegistryAccessDenied);
}

long RegistryStore::OpenKey(const std::wstring& keyPath) const {
    long code = kRegistrySuccess;
    if (Injected(keyPath, RegistryOperation::Open, &code)) {
        return Finish(code);
    }
    const bool exists = ProfileSectionExists(WideToMultiByte(keyPath), WideToMultiByte(storeFile_));
    return Finish(exists ? kRegistrySuccess : kRegistryNotFound);
}

long RegistryStore::SetDword(const std::wstring& keyPath, const std::wstring& valueName,
                             uint32_t value) const {
    long code = kRegistrySuccess;
    if (Injected(keyPath, RegistryOperation::Write, &code)) {
        return Finish(code);
    }
    char text[32];
    // For 255 this writes dword:000000ff; a uint32_t always fits eight hex digits, so the text is
    // always 14 characters.
    std::snprintf(text, sizeof(text), "dword:%08x", value);
    const bool ok = WriteProfileString(WideToMultiByte(keyPath), WideToMultiByte(valueName),
                                       std::string(text), WideToMultiByte(storeFile_));
    return Finish(ok ? kRegistrySuccess : kRegistryAccessDenied);
}

long RegistryStore::QueryDword(const std::wstring& keyPath, const std::wstring& valueName,
                               uint32_t* value) const {
    long code = kRegistrySuccess;
    if (Injected(keyPath, RegistryOperation::Read, &code)) {
        return Finish(code);
    }
    const std::string path = WideToMultiByte(storeFile_);
    const std::string key = WideToMultiByte(keyPath);
    // A missing section and a missing or empty value both give not found.
    if (!ProfileSectionExists(key, path)) {
        return Finish(kRegistryNotFound);
    }
    // A 64-character buffer keeps up to 63 characters, ample for the 14-character form; a longer
    // stored value is cut and then fails the length check.
    const std::string text = GetProfileString(key, WideToMultiByte(valueName), "", 64, path);
    if (text.empty()) {
        return Finish(kRegistryNotFound);
    }
    unsigned int parsed = 0;
    char rest = 0;
    // Exactly one conversion and exactly 14 characters are required: dword:0000002a gives 42,
    // while dword:2a (8 characters) or any character after the eight digits gives invalid data.
    if (std::sscanf(text.c_str(), "dword:%8x%c", &parsed, &rest) != 1 || text.size() != 14) {
        return Finish(kRegistryInvalidData);
    }
    // The pointer may be null; the value is still found and parsed.
    if (value != nullptr) {
        *value = parsed;
    }
    return Finish(kRegistrySuccess);
}

long RegistryStore::SetBinary(const std::wstring& keyPath, const std::wstring& valueName,
                              const std::vector<uint8_t>& bytes) const {
    long code = kRegistrySuccess;
    if (Injected(keyPath, RegistryOperation::Write, &code)) {
        return Finish(code);
    }
    // Bytes {10, 27} become hex:0a,1b; no bytes give just hex:, which reads back as an empty
    // vector.
    std::string text = "hex:";
    for (size_t i = 0; i < bytes.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof(byte), "%02x", bytes[i]);
        if (i != 0) {
            text += ',';
        }
        text += byte;
    }
    const bool ok = WriteProfileString(WideToMultiByte(keyPath), WideToMultiByte(valueName), text,
                                       WideToMultiByte(storeFile_));
    return Finish(ok ? kRegistrySuccess : kRegistryAccessDenied);
}

long RegistryStore::QueryBinary(const std::wstring& keyPath, const std::wstring& valueName,
                                std::vector<uint8_t>* bytes) const {
    long code = kRegistrySuccess;
    if (Injected(keyPath, RegistryOperation::Read, &code)) {
        return Finish(code);
    }
    const std::string path = WideToMultiByte(storeFile_);
    const std::string key = WideToMultiByte(keyPath);
    if (!ProfileSectionExists(key, path)) {
        return Finish(kRegistryNotFound);
    }
    // An 8192-character buffer keeps 8191 characters; n bytes take 3n+3, so at most 2729 bytes
    // fit.
    const std::string text = GetProfileString(key, WideToMultiByte(valueName), "", 8192, path);
    if (text.empty()) {
        return Finish(kRegistryNotFound);
    }
    if (text.rfind("hex:", 0) != 0) {
        return Finish(kRegistryInvalidData);
    }
    std::vector<uint8_t> parsed;
    for (size_t at = 4; at < text.size();) {
        unsigned int byte = 0;
        int used = 0;
        // Each step must consume exactly two characters, so hex:a gives invalid data.
        if (std::sscanf(text.c_str() + at, "%2x%n", &byte, &used) != 1 || used != 2) {
            return Finish(kRegistryInvalidData);
        }
        parsed.push_back(static_cast<uint8_t>(byte));
        at += 2;
        // A comma is required between pairs, so hex:0a,1b passes while hex:0a1b fails at the 1.
        if (at < text.size()) {
            if (text[at] != ',') {
                return Finish(kRegistryInvalidData);
            }
            ++at;
        }
    }
    if (bytes != nullptr) {
        *bytes = std::move(parsed);
    }
    return Finish(kRegistrySuccess);
}

long RegistryStore::LastError() {
    return tLastError;
}

// A later injection for the same key and operation replaces the earlier code.
void RegistryStore::InjectFailure(const std::wstring& keyPath, RegistryOperation operation,
                                  long errorCode) {
    std::lock_guard<std::mutex> guard(FailureLock());
    Failures()[{AsciiLower(keyPath), operation}] = errorCode;
}

void RegistryStore::ClearInjectedFailures() {
    std::lock_guard<std::mutex> guard(FailureLock());
    Failures().clear();
}

} // namespace qs::win
