// Settings files ("config.ini", "services.ini", the registry store): read
// and written in place whatever bytes they hold.
#include "fuzz/fuzz_support.h"
#include "platform/win/profile_file.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = qs::fuzz::ScratchFolder() + "/settings.ini";
    {
        // The stream closes at the end of this block, so the bytes are on disk before the profile
        // functions read the file.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    // Names taken from the file itself find its sections and keys.
    const std::string text = qs::fuzz::Text(data, size);
    // For "[IM]\nport=5" the section is "IM". Without a '[' or a later ']', the section falls back
    // to "IM".
    const size_t open = text.find('[');
    const size_t close = text.find(']', open == std::string::npos ? 0 : open);
    const std::string section = open != std::string::npos && close != std::string::npos
                                    ? text.substr(open + 1, close - open - 1)
                                    : "IM";
    // The key runs from the start of the line holding the first '=' after the section up to that
    // '=', which gives "port" in the same example.
    const size_t eq = text.find('=', close == std::string::npos ? 0 : close);
    const size_t line = text.rfind('\n', eq == std::string::npos ? 0 : eq);
    const std::string key = eq != std::string::npos
                                ? text.substr(line == std::string::npos ? 0 : line + 1,
                                              eq - (line == std::string::npos ? 0 : line + 1))
                                : "key";
    qs::win::GetProfileString(section, key, "default", 64, path);
    qs::win::GetProfileString(section, key, "", 2, path);
    // The narrow path is widened one byte to one character for the wide overload.
    qs::win::GetProfileInt(L"IM", L"port", 7, std::wstring(path.begin(), path.end()));
    qs::win::ProfileSectionExists(section, path);
    qs::win::WriteProfileString(section, key, "value", path);
    // A fresh section and key are written whatever the file held before, so the read-back check
    // below has a known value to find.
    qs::win::WriteProfileString("New", "k", "v", path);
    qs::win::CreateProfileSection("Other", path);
    // What was written must read back.
    if (qs::win::GetProfileString("New", "k", "", 64, path) != "v") {
        __builtin_trap();
    }
    return 0;
}
