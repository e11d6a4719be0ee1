/*
 * Opens a V4L2 node just long enough to ask its card name, driver, bus and whether it captures
 * video; a node that is not a character device, or refuses the query, gives no result.
 */
#include "platform/camera/camera_device.h"

#include "platform/camera/v4l2_fd.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cstring>

namespace qs::camera {

namespace {

// The kernel's fixed-size fields are not always terminated; never read past them.
template <size_t N> std::string FieldText(const __u8 (&field)[N]) {
    const void* end = std::memchr(field, 0, N);
    // Example: a field holding "abc" then zeros gives "abc"; a field with no zero byte gives all N
    // bytes.
    const size_t length = end ? static_cast<const __u8*>(end) - field : N;
    return std::string(reinterpret_cast<const char*>(field), length);
}

} // namespace

std::optional<NodeCaps> QueryV4l2Caps(const std::filesystem::path& node) {
    V4l2Fd fd = OpenV4l2Node(node);
    if (!fd) {
        return std::nullopt;
    }
    v4l2_capability caps{};
    if (XIoctl(fd.get(), VIDIOC_QUERYCAP, &caps) != 0) {
        return std::nullopt;
    }
    NodeCaps result;
    result.card = FieldText(caps.card);
    result.driver = FieldText(caps.driver);
    result.busInfo = FieldText(caps.bus_info);
    const __u32 deviceCaps =
        (caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps : caps.capabilities;
    result.capturesVideo =
        (deviceCaps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
    return result;
}

} // namespace qs::camera
