#pragma once

#include <string>

// Turns a screenshot written as a Windows BMP file (8-bit with palette, 24 or
// 32 bits per pixel, rows bottom-up) into a JPEG at quality 50 under the same
// path, before it is uploaded.
class CBmpToJpegConverter {
public:
    // The process-wide instance; it keeps no state, any thread may call it.
    static CBmpToJpegConverter& Instance();

    // True when the file now holds the JPEG. The JPEG is written to a
    // temporary file beside the BMP and renamed over it only when complete, so
    // on false the BMP is still there, byte for byte.
    bool Convert(const std::wstring& path) const;

private:
    CBmpToJpegConverter() = default;
};
