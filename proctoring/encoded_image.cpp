#include "proctoring/encoded_image.h"

#include "foundation/file_digest.h"

#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qs::proctoring {

bool EncodeJpeg(const cv::Mat& frame, int quality, EncodedImage& image, std::string& error) {
    image.bytes.clear();
    image.digest.clear();
    if (frame.empty()) {
        error = "no image";
        return false;
    }
    std::vector<unsigned char> buffer;
    bool encoded = false;
    try {
        encoded = cv::imencode(".jpg", frame, buffer, {cv::IMWRITE_JPEG_QUALITY, quality});
    } catch (const cv::Exception& exception) {
        error = exception.what();
        return false;
    }
    if (!encoded || buffer.empty()) {
        error = "JPEG encoding failed";
        return false;
    }
    image.bytes.assign(buffer.begin(), buffer.end());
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
        error = std::string("cannot create the file: ") + std::strerror(errno);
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
            error = std::string("cannot write the file: ") + std::strerror(errno);
            ::close(fd);
            ::unlink(image.path.c_str());
            return false;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (::close(fd) != 0) {
        error = std::string("cannot close the file: ") + std::strerror(errno);
        ::unlink(image.path.c_str());
        return false;
    }
    image.copyWritten = true;
    return true;
}

} // namespace qs::proctoring
