#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A stand-in for the current user's registry hive: DWORD values under key
// paths, kept in a profile-style file that people and tests can read
// ([<key path>] <value name>=dword:XXXXXXXX). Error codes follow Windows
// (0 success, 2 not found, 5 access denied, 13 invalid data).
namespace qs::win {

inline constexpr long kRegistrySuccess = 0;
inline constexpr long kRegistryNotFound = 2;
inline constexpr long kRegistryAccessDenied = 5;
inline constexpr long kRegistryInvalidData = 13;

enum class RegistryOperation { Create, Open, Read, Write };

class RegistryStore {
public:
    // storeFile is the file that holds the hive, for example
    // "<data folder>registry.ini".
    explicit RegistryStore(std::wstring storeFile);

    // Create opens the key, making it when missing; Open fails with
    // kRegistryNotFound for a missing key.
    long CreateKey(const std::wstring& keyPath) const;
    long OpenKey(const std::wstring& keyPath) const;
    long SetDword(const std::wstring& keyPath, const std::wstring& valueName, uint32_t value) const;
    long QueryDword(const std::wstring& keyPath, const std::wstring& valueName,
                    uint32_t* value) const;

    // Binary values, kept as "hex:0a,1b,..."; a read of a value that is not binary gives
    // kRegistryInvalidData.
    long SetBinary(const std::wstring& keyPath, const std::wstring& valueName,
                   const std::vector<uint8_t>& bytes) const;
    long QueryBinary(const std::wstring& keyPath, const std::wstring& valueName,
                     std::vector<uint8_t>* bytes) const;
    const std::wstring& StoreFile() const { return storeFile_; }

    // The code of the calling thread's last failed or successful operation,
    // as GetLastError would give it.
    static long LastError();

    // Makes one operation on one key fail with the given code for every store
    // in the process until cleared (tests only).
    static void InjectFailure(const std::wstring& keyPath, RegistryOperation operation,
                              long errorCode);
    static void ClearInjectedFailures();

private:
    std::wstring storeFile_;
};

} // namespace qs::win
