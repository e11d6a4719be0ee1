#include "platform/ncnn/mat.h"

#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/pixel_resize.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QS_PIXEL_X86 1
#endif

namespace ncnn {

namespace {

constexpr int kCoefBits = 11;
constexpr int kCoefScale = 1 << kCoefBits;

short saturate_short(float x) {
    const int v = static_cast<int>(x + (x >= 0.f ? 0.5f : -0.5f));
    return static_cast<short>(std::clamp(v, SHRT_MIN, SHRT_MAX));
}

void fixed_coeffs(int srcn, int n, std::vector<int>& ofs, std::vector<short>& weights) {
    ofs.resize(n);
    weights.resize(static_cast<size_t>(n) * 2);
    const double scale = static_cast<double>(srcn) / n;
    for (int i = 0; i < n; i++) {
        float f = static_cast<float>((i + 0.5) * scale - 0.5);
        int s = static_cast<int>(std::floor(f));
        f -= static_cast<float>(s);
        if (s < 0) {
            s = 0;
            f = 0.f;
        }
        if (s >= srcn - 1) {
            s = srcn - 2;
            f = 1.f;
        }
        if (srcn == 1) {
            s = 0;
            f = 0.f;
        }
        ofs[i] = s;
        weights[i * 2] = saturate_short((1.f - f) * kCoefScale);
        weights[i * 2 + 1] = saturate_short(f * kCoefScale);
    }
}

#ifdef QS_PIXEL_X86
// The horizontal pass of a one-channel resize, eight outputs at a time: each
// output reads two neighbouring bytes, which one 32-bit gather per output
// fetches together; the weighted sum is the same integer sum as the plain
// loop's. Only outputs whose four fetched bytes lie inside the row are done
// here, so nothing past the caller's image is read; the rest are left to the
// plain loop. Returns the number of outputs done.
__attribute__((target("avx2"))) int hresize_c1_avx2(const unsigned char* s, int srcw,
                                                    const int* xofs, const short* ialpha,
                                                    short* rows, int w) {
    // Bytes 0 and 1 of each 32-bit lane widened to two 16-bit values.
    const __m256i spread =
        _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1, 1, -1, 4,
                         -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    int dx = 0;
    for (; dx + 8 <= w && xofs[dx + 7] + 4 <= srcw; dx += 8) {
        const __m256i offsets = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xofs + dx));
        const __m256i pairs = _mm256_shuffle_epi8(
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), offsets, 1), spread);
        const __m256i weights =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ialpha + 2 * dx));
        const __m256i sums = _mm256_srai_epi32(_mm256_madd_epi16(pairs, weights), 4);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(sums, sums), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + dx), _mm256_castsi256_si128(packed));
    }
    return dx;
}

bool has_avx2() {
    return kernels::active_isa() != kernels::Isa::Portable;
}

// Sixteen rounded means of 2 x 2 blocks from 32 bytes of two rows, as 16-bit
// values: pair sums of each row (one multiply-add of bytes with ones), the
// two rows added, rounded and divided by four.
__attribute__((target("avx2"))) inline __m256i quad_means(const unsigned char* a,
                                                          const unsigned char* b) {
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i top =
        _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), ones);
    const __m256i bottom =
        _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), ones);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(top, bottom), _mm256_set1_epi16(2)),
                             2);
}

// Thirty-two outputs of an exact 2:1 reduction of one-channel rows at a time.
// Returns the number of outputs done.
__attribute__((target("avx2"))) int halve_c1_avx2(const unsigned char* r0, const unsigned char* r1,
                                                  unsigned char* d, int w) {
    int x = 0;
    for (; x + 32 <= w; x += 32) {
        const __m256i lo = quad_means(r0 + 2 * x, r1 + 2 * x);
        const __m256i hi = quad_means(r0 + 2 * x + 32, r1 + 2 * x + 32);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), packed);
    }
    return x;
}
#endif

// An exact 2:1 reduction: every output's two source columns and rows carry
// weights of one half each, so the fixed-point sums of the general resize
// come to the rounded mean of the 2 x 2 block, which this computes directly.
void halve(const unsigned char* src, int srcw, unsigned char* dst, int w, int h, int cn) {
    const size_t srcstride = static_cast<size_t>(srcw) * cn;
    const size_t rowlen = static_cast<size_t>(w) * cn;
    for (int y = 0; y < h; y++) {
        const unsigned char* r0 = src + srcstride * (2 * y);
        const unsigned char* r1 = r0 + srcstride;
        unsigned char* d = dst + rowlen * y;
        size_t i = 0;
#ifdef QS_PIXEL_X86
        if (cn == 1 && has_avx2()) {
            i = static_cast<size_t>(halve_c1_avx2(r0, r1, d, w));
        }
#endif
        for (; i < rowlen; i++) {
            const size_t x = i / cn;
            const size_t k = i % cn;
            const size_t a = 2 * x * cn + k;
            d[i] = static_cast<unsigned char>((r0[a] + r0[a + cn] + r1[a] + r1[a + cn] + 2) >> 2);
        }
    }
}

// Horizontal pass into 16-bit rows, vertical pass with rounding, the way the
// pixel resize of ncnn computes it, so that byte results match its own.
void resize_bilinear_cn(const unsigned char* src, int srcw, int srch, unsigned char* dst, int w,
                        int h, int cn) {
    if (!src || !dst || srcw < 1 || srch < 1 || w < 1 || h < 1) {
        return;
    }
    if (srcw == 2 * w && srch == 2 * h) {
        halve(src, srcw, dst, w, h, cn);
        return;
    }
    resize_bilinear_fixed(src, srcw, srch, dst, w, h, cn);
}

} // namespace

void resize_bilinear_fixed(const unsigned char* src, int srcw, int srch, unsigned char* dst, int w,
                           int h, int cn) {
    if (!src || !dst || srcw < 1 || srch < 1 || w < 1 || h < 1) {
        return;
    }
    std::vector<int> xofs, yofs;
    std::vector<short> ialpha, ibeta;
    fixed_coeffs(srcw, w, xofs, ialpha);
    fixed_coeffs(srch, h, yofs, ibeta);
    const int x_next = srcw > 1 ? cn : 0;
    const int y_next = srch > 1 ? 1 : 0;
    const size_t srcstride = static_cast<size_t>(srcw) * cn;
    const size_t rowlen = static_cast<size_t>(w) * cn;
    std::vector<short> rows0(rowlen), rows1(rowlen);
    auto hresize = [&](const unsigned char* s, short* __restrict rows) {
        if (cn == 1) {
            int dx = 0;
#ifdef QS_PIXEL_X86
            if (x_next == 1 && has_avx2()) {
                dx = hresize_c1_avx2(s, srcw, xofs.data(), ialpha.data(), rows, w);
            }
#endif
            for (; dx < w; dx++) {
                const unsigned char* p = s + xofs[dx];
                rows[dx] = static_cast<short>(
                    (p[0] * ialpha[dx * 2] + p[x_next] * ialpha[dx * 2 + 1]) >> 4);
            }
            return;
        }
        for (int dx = 0; dx < w; dx++) {
            const unsigned char* p = s + static_cast<size_t>(xofs[dx]) * cn;
            const int a0 = ialpha[dx * 2];
            const int a1 = ialpha[dx * 2 + 1];
            for (int k = 0; k < cn; k++) {
                rows[dx * cn + k] = static_cast<short>((p[k] * a0 + p[k + x_next] * a1) >> 4);
            }
        }
    };
    int prev_sy = -2;
    for (int dy = 0; dy < h; dy++) {
        const int sy = yofs[dy];
        if (sy != prev_sy) {
            if (sy == prev_sy + 1 && y_next == 1) {
                std::swap(rows0, rows1);
                hresize(src + srcstride * (sy + 1), rows1.data());
            } else {
                hresize(src + srcstride * sy, rows0.data());
                hresize(src + srcstride * (sy + y_next), rows1.data());
            }
            prev_sy = sy;
        }
        const short b0 = ibeta[dy * 2];
        const short b1 = ibeta[dy * 2 + 1];
        const short* __restrict r0 = rows0.data();
        const short* __restrict r1 = rows1.data();
        unsigned char* __restrict d = dst + rowlen * dy;
        // High halves of 16-bit products, as the vector form of ncnn computes them.
        for (size_t i = 0; i < rowlen; i++) {
            const short v0 = static_cast<short>((b0 * r0[i]) >> 16);
            const short v1 = static_cast<short>((b1 * r1[i]) >> 16);
            d[i] = static_cast<unsigned char>((v0 + v1 + 2) >> 2);
        }
    }
}

namespace {

int channels_of(int format) {
    switch (format) {
    case Mat::PIXEL_RGB:
    case Mat::PIXEL_BGR:
        return 3;
    case Mat::PIXEL_GRAY:
        return 1;
    case Mat::PIXEL_RGBA:
    case Mat::PIXEL_BGRA:
        return 4;
    default:
        return 0;
    }
}

} // namespace

void resize_bilinear_c1(const unsigned char* src, int srcw, int srch, unsigned char* dst, int w,
                        int h) {
    resize_bilinear_cn(src, srcw, srch, dst, w, h, 1);
}

void resize_bilinear_c3(const unsigned char* src, int srcw, int srch, unsigned char* dst, int w,
                        int h) {
    resize_bilinear_cn(src, srcw, srch, dst, w, h, 3);
}

Mat Mat::from_pixels(const unsigned char* pixels, int type, int w, int h) {
    const int from = type & PIXEL_FORMAT_MASK;
    int to = (type & PIXEL_CONVERT_MASK) >> PIXEL_CONVERT_SHIFT;
    if (to == 0) {
        to = from;
    }
    const int in_cn = channels_of(from);
    const int out_cn = channels_of(to);
    if (!pixels || w < 1 || h < 1 || in_cn == 0 || out_cn == 0 || out_cn == 4) {
        return Mat();
    }
    Mat m(w, h, out_cn);
    if (m.empty()) {
        return m;
    }
    const size_t size = static_cast<size_t>(w) * h;
    const bool rgb_order = from == PIXEL_RGB || from == PIXEL_RGBA;
    if (out_cn == 1 && in_cn == 1) {
        // Kept apart from the colour case below so that the compiler vectorises it.
        float* dst = m;
        for (size_t i = 0; i < size; i++) {
            dst[i] = pixels[i];
        }
        return m;
    }
    if (out_cn == 1) {
        float* dst = m;
        for (size_t i = 0; i < size; i++) {
            const unsigned char* p = pixels + i * in_cn;
            if (in_cn == 1) {
                dst[i] = p[0];
            } else {
                const int r = rgb_order ? p[0] : p[2];
                const int b = rgb_order ? p[2] : p[0];
                dst[i] = static_cast<float>((r * 77 + p[1] * 150 + b * 29) >> 8);
            }
        }
        return m;
    }
    float* dst[3] = {m.channel(0), m.channel(1), m.channel(2)};
    if (in_cn == 1) {
        for (size_t i = 0; i < size; i++) {
            const float v = pixels[i];
            dst[0][i] = v;
            dst[1][i] = v;
            dst[2][i] = v;
        }
        return m;
    }
    const bool swap_rb = rgb_order != (to == PIXEL_RGB);
    for (size_t i = 0; i < size; i++) {
        const unsigned char* p = pixels + i * in_cn;
        dst[0][i] = p[swap_rb ? 2 : 0];
        dst[1][i] = p[1];
        dst[2][i] = p[swap_rb ? 0 : 2];
    }
    return m;
}

Mat Mat::from_pixels_resize(const unsigned char* pixels, int type, int w, int h, int target_w,
                            int target_h) {
    if (w == target_w && h == target_h) {
        return from_pixels(pixels, type, w, h);
    }
    const int cn = channels_of(type & PIXEL_FORMAT_MASK);
    if (!pixels || w < 1 || h < 1 || target_w < 1 || target_h < 1 || cn == 0) {
        return Mat();
    }
    std::vector<unsigned char> resized(static_cast<size_t>(target_w) * target_h * cn);
    resize_bilinear_cn(pixels, w, h, resized.data(), target_w, target_h, cn);
    return from_pixels(resized.data(), type, target_w, target_h);
}

Mat Mat::from_pixels_roi(const unsigned char* pixels, int type, int w, int h, int roix, int roiy,
                         int roiw, int roih) {
    const int cn = channels_of(type & PIXEL_FORMAT_MASK);
    // Written so that no side can overflow: with roix and w both non-negative,
    // w - roix stays in range where roix + roiw need not.
    if (!pixels || cn == 0 || w <= 0 || h <= 0 || roix < 0 || roiy < 0 || roiw <= 0 || roih <= 0 ||
        roiw > w - roix || roih > h - roiy) {
        return Mat();
    }
    std::vector<unsigned char> roi(static_cast<size_t>(roiw) * roih * cn);
    for (int y = 0; y < roih; y++) {
        memcpy(roi.data() + static_cast<size_t>(y) * roiw * cn,
               pixels + (static_cast<size_t>(roiy + y) * w + roix) * cn,
               static_cast<size_t>(roiw) * cn);
    }
    return from_pixels(roi.data(), type, roiw, roih);
}

} // namespace ncnn
