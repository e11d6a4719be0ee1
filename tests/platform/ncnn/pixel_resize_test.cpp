// An exact 2:1 reduction of byte images takes a direct route; it must give
// the bytes of the general fixed-point resize, for one and three channels,
// in every instruction set this machine runs.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/ncnn/cpu_isa.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/pixel_resize.h"
#include "tests/platform/ncnn/isa_scope.h"

namespace {

TEST(PixelResize, HalvingMatchesTheGeneralResize) {
    // Output sizes: one pixel, odd, just past one vector of 32, the
    // detector's 320 x 240.
    const int sizes[][2] = {{1, 1}, {3, 2}, {17, 5}, {33, 9}, {47, 31}, {320, 240}};
    std::mt19937 rng(2021);
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        qs::test::IsaScope scope(isa);
        for (const auto& size : sizes) {
            for (int cn : {1, 3}) {
                const int w = size[0], h = size[1];
                SCOPED_TRACE(testing::Message() << ncnn::kernels::isa_name(isa) << " " << w << "x"
                                                << h << " channels " << cn);
                std::vector<unsigned char> src(static_cast<size_t>(4) * w * h * cn);
                for (auto& p : src) {
                    p = static_cast<unsigned char>(rng() & 0xff);
                }
                // Extremes where a rounding slip shows first.
                src[0] = 255;
                src[src.size() - 1] = 0;
                const size_t n = static_cast<size_t>(w) * h * cn;
                std::vector<unsigned char> fast(n + 1, 77), general(n, 0);
                if (cn == 1) {
                    ncnn::resize_bilinear_c1(src.data(), 2 * w, 2 * h, fast.data(), w, h);
                } else {
                    ncnn::resize_bilinear_c3(src.data(), 2 * w, 2 * h, fast.data(), w, h);
                }
                ncnn::resize_bilinear_fixed(src.data(), 2 * w, 2 * h, general.data(), w, h, cn);
                for (size_t i = 0; i < n; i++) {
                    ASSERT_EQ(fast[i], general[i]) << "at " << i;
                }
                EXPECT_EQ(fast[n], 77) << "wrote past the image";
            }
        }
    }
}

} // namespace
