#pragma once

// Resources compiled into the program, found by name and type, and files read out of a zip that
// is held in memory (the layouts and images of the windows travel that way).

#include <cstddef>
#include <optional>
#include <string>

namespace dui {

struct ResourceBytes {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// Registers bytes that live for the whole process (an embedded array).
void RegisterResource(const std::wstring& name, const std::wstring& type, const void* data,
                      std::size_t size);
void UnregisterResource(const std::wstring& name, const std::wstring& type);
std::optional<ResourceBytes> FindResource(const std::wstring& name, const std::wstring& type);

// Reads one file of a zip archive held in memory. Names use '/', compared as stored (a leading
// "./" or '/' is ignored). Answers false when the archive or the file cannot be read.
bool ReadZipEntry(const void* zip, std::size_t zip_size, const std::string& name,
                  std::string* bytes);

} // namespace dui
