#pragma once

#include <string>

// Packs a folder into a zip file: the log package that the log upload sends.
class CZipHelper {
public:
    // The process-wide instance; it keeps no state, any thread may call it.
    static CZipHelper& Instance();

    // Writes a new zip at zipPath with one entry per file and sub-folder of
    // folder, recursively: names relative to folder joined with "/", a
    // sub-folder as "name/" without data, files deflated and streamed (never
    // read whole into memory). Symbolic links and other special files are
    // skipped, never followed; the zip itself is left out when it lies inside
    // the folder. A file that cannot be opened gets an entry without data.
    // False when the zip cannot be created, written or closed, the folder text
    // names no absolute or relative path with a "/" in it, or the folder
    // cannot be listed.
    bool ZipFolder(const std::wstring& folder, const std::wstring& zipPath) const;

private:
    CZipHelper() = default;
};
