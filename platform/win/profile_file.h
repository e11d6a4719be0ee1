#pragma once

#include <cstddef>
#include <string>

// Settings files with the semantics of the Windows profile functions:
// section and key names match without regard to ASCII case and surrounding
// blanks; the first match wins; a value wrapped in matching quotes (" or ')
// loses them; a UTF-8 byte-order mark and CR LF line ends are accepted.
// Files are UTF-8; wide arguments are converted.
namespace qs::win {

// The value of [section] key, or defaultValue when the file, the section or
// the key is missing. The result is cut to bufferChars - 1 characters, as a
// buffer of that size would hold.
std::wstring GetProfileString(const std::wstring& section, const std::wstring& key,
                              const std::wstring& defaultValue, size_t bufferChars,
                              const std::wstring& path);
std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& defaultValue, size_t bufferChars,
                             const std::string& path);

// The signed decimal integer at the start of the value ("-3" gives -3, "12ab"
// gives 12, "abc" gives 0); defaultValue when the key is missing or empty.
int GetProfileInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                  const std::wstring& path);

// Writes [section] key=value in place: an existing key's line is replaced, a
// new key goes at the end of its section, a new section at the end of the
// file, and every other line is kept byte for byte. The file (not its folder)
// is created when missing. The file is replaced atomically. False on failure.
bool WriteProfileString(const std::wstring& section, const std::wstring& key,
                        const std::wstring& value, const std::wstring& path);
bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path);

// Whether the file has the section, and making an empty one at its end when
// it has not (the registry store keeps its keys as sections).
bool ProfileSectionExists(const std::string& section, const std::string& path);
bool CreateProfileSection(const std::string& section, const std::string& path);

} // namespace qs::win
