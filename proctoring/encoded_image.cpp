#include "proctoring/encoded_image.h"

#include "foundation/file_digest.h"
#include "platform/jpeg/jpeg_codec.h"

#include <fcntl.h>
#include <opencv2/core/mat.hpp>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qs::proctoring {

namespace {

// The error of a write: a full disk (or a used-up quota) in words the log's reader looks for.
std::string WriteError(const char* what, int error) {
    if (error == ENOSPC || error == EDQUOT) {
        return std::string(what) + ": the disk is full (" + std::strerror(error) + ")";
    }
    return std::string(what) + ": " + std::strerror(error);
}

} // namespace

bool EncodeJpeg(const cv::Mat& frame, int quality, EncodedImage& image, std::string& error) {
    image.bytes.clear();
    image.digest.clear();
    if (frame.empty()) {
        error = "no image";
        return false;
    }
    // Camera frames and screenshots are 8-bit BGR; a gray picture makes a gray JPEG.
    if (frame.dims != 2 || (frame.type() != CV_8UC3 && frame.type() != CV_8UC1)) {
        error = "JPEG encoding failed: not an 8-bit BGR or gray picture";
        return false;
    }
    const qs::jpeg::PixelLayout layout =
        frame.type() == CV_8UC1 ? qs::jpeg::PixelLayout::kGray : qs::jpeg::PixelLayout::kBgr;
    // The row step is the frame's own: a part cut out of a larger picture is read in place.
    const qs::jpeg::PixelRows pixels{frame.ptr(0), frame.cols, frame.rows,
                                     static_cast<std::ptrdiff_t>(frame.step[0]), layout};
    // libjpeg fails here only when memory runs out; the text stays the one the logs have had.
    std::string reason;
    if (!qs::jpeg::Encode(pixels, quality, image.bytes, reason)) {
        error = "JPEG encoding failed";
        return false;
    }
    std::string digestError;
    if (!BytesSha256(image.bytes, image.digest, digestError)) {
        // The first upload still sends these bytes; without a digest no copy
        // of them is ever sent again.
        image.digest.clear();
    }
    return true;
}

bool WriteImageCopy(EncodedImage& image, std::string& error) {
    image.copyWritten = false;
    const int fd =
        ::open(image.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = WriteError("cannot create the file", errno);
        return false;
    }
    const char* data = image.bytes.data();
    size_t left = image.bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that takes nothing without an error is a full disk too.
            error = WriteError("cannot write the file", written < 0 ? errno : ENOSPC);
            ::close(fd);
            ::unlink(image.path.c_str());
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0) {
        error = WriteError("cannot close the file", errno);
        ::unlink(image.path.c_str());
        return false;
    }
    image.copyWritten = true;
    return true;
}

} // namespace qs::proctoring
