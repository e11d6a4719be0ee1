#pragma once

#include <cstddef>
#include <string>

namespace cv {
class Mat;
}

// An image made in memory: its encoded bytes, which are what its first upload
// sends, and their digest, taken from those very bytes. The file at path is
// written only when the image has to wait for a resend: it is then a copy that
// the resend checks against the digest, so nothing written to the disk, not
// even at the moment the copy appears, can be sent in the image's place. The
// path also names the image in its upload.
struct EncodedImage {
    std::string path;
    std::string bytes;  // empty: no image was made
    std::string digest; // SHA-256 of bytes; empty when it could not be taken
    bool copyWritten = false;

    bool Made() const { return !bytes.empty(); }
};

namespace qs::proctoring {

// JPEG quality of the camera photos (OpenCV's own default, which their
// files have always had) and of the screenshots (which were converted from
// BMP at 50).
constexpr int kPhotoJpegQuality = 95;
constexpr int kScreenJpegQuality = 50;

// The largest image file a resend reads back. The largest image the program makes, a
// screenshot of an 8K desktop at quality 50, takes a few MB; a copy larger than this bound was
// not made here and is refused unread.
constexpr size_t kMaxImageFileBytes = 64 * 1024 * 1024;

// Encodes frame (8-bit BGR or gray, whole or a part of a larger picture) as a
// JPEG into image.bytes and takes the digest of those bytes. False (error
// filled) for an empty frame, another pixel type or a failed encoding;
// image.bytes is then empty.
bool EncodeJpeg(const cv::Mat& frame, int quality, EncodedImage& image, std::string& error);

// Writes the copy a resend checks: a new file at image.path, the user's alone,
// never through a name that is already taken (a file or a link put there
// beforehand is not followed or overwritten). False (error filled) when it
// could not be written whole; no partial file is left. A full disk is named as such.
bool WriteImageCopy(EncodedImage& image, std::string& error);

} // namespace qs::proctoring
