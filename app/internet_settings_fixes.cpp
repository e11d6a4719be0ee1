/*
 * Points the two Internet-settings fixes at the ini-backed registry hives of the data folder. The
 * zone-map step stops at the first failed call. The proxy step reads the connection settings as
 * bytes, treats a value over 1024 bytes as a failed read, and writes a changed flags byte back to
 * both values.
 */
#include "app/internet_settings_fixes.h"

#include "foundation/file_helpers.h"
#include "foundation/text_helpers.h"
#include "platform/win/debug_output.h"

#include <vector>

namespace {

// The value is read into a buffer of this size; a longer one fails as too long.
constexpr size_t kConnectionBufferBytes = 1024;
// Logged in place of a success code when the value does not fit the buffer.
constexpr long kErrorMoreData = 234;

} // namespace

qs::win::RegistryStore MachineRegistry() {
    return qs::win::RegistryStore(GetDataFolder() + L"registry_machine.ini");
}

qs::win::RegistryStore UserRegistry() {
    return qs::win::RegistryStore(GetDataFolder() + L"registry.ini");
}

void DisableZoneMapAutoDetect(const qs::win::RegistryStore& machine,
                              const qs::win::RegistryStore& user) {
    if (machine.CreateKey(kZoneMapKey) != qs::win::kRegistrySuccess) {
        return;
    }
    if (machine.SetDword(kZoneMapKey, L"AutoDetect", 0) != qs::win::kRegistrySuccess) {
        return;
    }
    if (user.CreateKey(kZoneMapKey) != qs::win::kRegistrySuccess) {
        return;
    }
    user.SetDword(kZoneMapKey, L"AutoDetect", 0);
}

void DisableProxyAutoDetect(const qs::win::RegistryStore& user) {
    if (user.OpenKey(kConnectionsKey) != qs::win::kRegistrySuccess) {
        return;
    }
    std::vector<uint8_t> bytes;
    long code = user.QueryBinary(kConnectionsKey, L"DefaultConnectionSettings", &bytes);
    // A successful read of more than 1024 bytes is handled as a failure and logged with code 234.
    if (code == qs::win::kRegistrySuccess && bytes.size() > kConnectionBufferBytes) {
        code = kErrorMoreData;
    }
    if (code != qs::win::kRegistrySuccess) {
        qs::win::OutputDebugText(FormatString("GetLastError %ld", code));
        return;
    }
    // Byte 8 must exist; a flags byte above 8 loses 8, so 0x09 becomes 0x01.
    if (bytes.size() > 8 && bytes[8] > 8) {
        bytes[8] = static_cast<uint8_t>(bytes[8] - 8);
        user.SetBinary(kConnectionsKey, L"DefaultConnectionSettings", bytes);
        user.SetBinary(kConnectionsKey, L"SavedLegacySettings", bytes);
    }
}
