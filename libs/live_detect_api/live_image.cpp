/*
 * Helpers that read network outputs into flat vectors, cut and mirror one-channel float images and
 * guard coordinate conversions. Each refuses an unexpected shape or value with an empty or false
 * result instead of reading out of range.
 */
#include "libs/live_detect_api/live_image.h"

#include <cmath>
#include <cstring>

namespace live {

std::vector<float> output_values(const ncnn::Mat& m) {
    std::vector<float> values;
    if (m.empty() || m.elemsize != sizeof(float)) {
        return values;
    }
    // One channel's values without the channel stride padding: w * h for a 2- or 3-dimensional
    // output, w alone for one dimension; w = 2, h = 1, c = 3 yields 6 values.
    const size_t plane = static_cast<size_t>(m.w) * (m.dims >= 2 ? m.h : 1);
    for (int q = 0; q < m.c; q++) {
        const float* p = m.channel(q);
        values.insert(values.end(), p, p + plane);
    }
    return values;
}

bool channel_first_value(const ncnn::Mat& m, int q, float& value) {
    if (m.empty() || m.elemsize != sizeof(float) || q < 0 || q >= m.c || m.w < 1) {
        return false;
    }
    value = static_cast<const float*>(m.channel(q))[0];
    return true;
}

ncnn::Mat crop_mat(const ncnn::Mat& src, int x, int y, int w, int h) {
    // Written so that no sum can overflow: with x and y not negative, src.w - x
    // and src.h - y stay in range where x + w and y + h need not.
    if (src.empty() || src.elemsize != sizeof(float) || src.dims < 2 || x < 0 || y < 0 || w < 1 ||
        h < 1 || w > src.w - x || h > src.h - y) {
        return ncnn::Mat();
    }
    ncnn::Mat out(w, h, 1);
    if (out.empty()) {
        return out;
    }
    const ncnn::Mat in = src.channel(0);
    for (int row = 0; row < h; row++) {
        // Each output row copies w floats starting at column x of source row y + row, and only
        // channel 0 is read.
        memcpy(out.row(row), in.row(y + row) + x, sizeof(float) * w);
    }
    return out;
}

ncnn::Mat mirror_mat(const ncnn::Mat& src) {
    if (src.empty() || src.elemsize != sizeof(float) || src.dims < 2) {
        return ncnn::Mat();
    }
    ncnn::Mat out(src.w, src.h, 1);
    if (out.empty()) {
        return out;
    }
    const ncnn::Mat in = src.channel(0);
    for (int row = 0; row < src.h; row++) {
        const float* s = in.row(row);
        float* d = out.row(row);
        for (int col = 0; col < src.w; col++) {
            // Column col takes source column w - 1 - col: with w = 4, column 0 takes column 3 and
            // column 3 takes column 0.
            d[col] = s[src.w - 1 - col];
        }
    }
    return out;
}

bool truncate_to_int(double v, int& out) {
    // Far beyond any image side, yet far from overflow in the sums built from it.
    constexpr double kLimit = 1 << 28;
    if (!std::isfinite(v) || v >= kLimit || v <= -kLimit) {
        return false;
    }
    // The cast drops the fraction toward zero: 2.7 gives 2 and -2.7 gives -2.
    out = static_cast<int>(v);
    return true;
}

bool all_finite(const LivePoint* points, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) {
            return false;
        }
    }
    return true;
}

float distance(const LivePoint& a, const LivePoint& b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace live
