#pragma once

// Two fixes of the Internet settings that the exam pages' connections depend on: automatic
// zone detection off (machine first, then user), and the automatic proxy detection bit of the
// user's connection settings cleared. On this system they act on the registry store's two hives
// (the machine's and the user's, files of the data folder) that the program's other parts read.

#include "platform/win/registry_store.h"

inline constexpr const wchar_t* kZoneMapKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap";
inline constexpr const wchar_t* kConnectionsKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

// "AutoDetect" = 0 under the machine's key; only after that write succeeded, the user's.
void DisableZoneMapAutoDetect(const qs::win::RegistryStore& machine,
                              const qs::win::RegistryStore& user);

// Clears the automatic-detection bit (8) of the flags byte (offset 8) of
// "DefaultConnectionSettings" and writes the value back to it and "SavedLegacySettings". A flags
// byte of 8 or less is left alone; a failed read writes "GetLastError %d" to the debugger output.
void DisableProxyAutoDetect(const qs::win::RegistryStore& user);

// The two hives of the data folder.
qs::win::RegistryStore MachineRegistry();
qs::win::RegistryStore UserRegistry();
