// Max pooling of every padding mode against a plain per-window loop, on seeded
// random tensors of odd shapes, in every instruction set this machine runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <random>
#include <string>

#include "platform/ncnn/cpu_isa.h"
#include "tests/platform/ncnn/isa_scope.h"
#include "tests/platform/ncnn/net_builder.h"

namespace {

struct PoolCase {
    int w, h, c;
    int kernel, stride, pad, pad_mode;
};

// The windows as ncnn places them: padding mode 0 adds what the last window
// needs at the far edges, 1 takes the given padding, 2 and 3 pad to "same"
// with the odd pixel after or before. Padding never wins a maximum.
ncnn::Mat reference_max_pool(const ncnn::Mat& in, const PoolCase& c) {
    int left = c.pad, right = c.pad, top = c.pad, bottom = c.pad;
    if (c.pad_mode == 0) {
        const int wtail = (c.w + left + right - c.kernel) % c.stride;
        const int htail = (c.h + top + bottom - c.kernel) % c.stride;
        right += wtail > 0 ? c.stride - wtail : 0;
        bottom += htail > 0 ? c.stride - htail : 0;
    } else if (c.pad_mode >= 2) {
        const int wpad = std::max(0, c.kernel + (c.w - 1) / c.stride * c.stride - c.w);
        const int hpad = std::max(0, c.kernel + (c.h - 1) / c.stride * c.stride - c.h);
        left = c.pad_mode == 2 ? wpad / 2 : wpad - wpad / 2;
        right = wpad - left;
        top = c.pad_mode == 2 ? hpad / 2 : hpad - hpad / 2;
        bottom = hpad - top;
    }
    const int outw = (c.w + left + right - c.kernel) / c.stride + 1;
    const int outh = (c.h + top + bottom - c.kernel) / c.stride + 1;
    ncnn::Mat out(outw, outh, c.c);
    for (int q = 0; q < c.c; q++) {
        for (int oy = 0; oy < outh; oy++) {
            for (int ox = 0; ox < outw; ox++) {
                float v = -FLT_MAX;
                for (int ky = 0; ky < c.kernel; ky++) {
                    for (int kx = 0; kx < c.kernel; kx++) {
                        const int y = oy * c.stride + ky - top;
                        const int x = ox * c.stride + kx - left;
                        if (x >= 0 && x < c.w && y >= 0 && y < c.h) {
                            v = std::max(v, in.channel(q).row(y)[x]);
                        }
                    }
                }
                out.channel(q).row(oy)[ox] = v;
            }
        }
    }
    return out;
}

TEST(MaxPoolingLayer, MatchesPerWindowLoopOnOddShapes) {
    // The detector's and the eye network's pools, odd and even sizes, rows
    // shorter than one vector, padding on either side.
    const PoolCase cases[] = {
        {46, 46, 32, 3, 2, 0, 0}, {21, 21, 64, 3, 2, 0, 0}, {8, 8, 64, 2, 2, 0, 0},
        {22, 22, 28, 3, 2, 0, 0}, {9, 7, 5, 2, 2, 0, 1},    {33, 5, 3, 3, 2, 1, 1},
        {11, 13, 4, 3, 2, 0, 2},  {12, 10, 6, 3, 2, 0, 3},  {3, 3, 2, 2, 2, 0, 0},
        {5, 3, 3, 3, 1, 1, 1},    {32, 32, 64, 2, 2, 0, 1}, {17, 19, 3, 2, 2, 0, 0},
    };
    std::mt19937 rng(515);
    std::uniform_real_distribution<float> dist(-3.f, 3.f);
    for (ncnn::kernels::Isa isa : qs::test::runnable_isas()) {
        qs::test::IsaScope scope(isa);
        for (const PoolCase& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << ncnn::kernels::isa_name(isa) << " " << c.w << "x" << c.h << "x" << c.c
                         << " k" << c.kernel << " s" << c.stride << " pad " << c.pad << " mode "
                         << c.pad_mode);
            ncnn::Mat in(c.w, c.h, c.c);
            for (int q = 0; q < c.c; q++) {
                float* p = in.channel(q);
                for (int i = 0; i < c.w * c.h; i++) {
                    p[i] = dist(rng);
                }
            }
            const std::string k = std::to_string(c.kernel);
            qs::test::TestNet net(qs::test::one_layer_param(
                "Pooling p 1 1 data out 0=0 1=" + k + " 2=" + std::to_string(c.stride) +
                " 3=" + std::to_string(c.pad) + " 5=" + std::to_string(c.pad_mode)));
            ASSERT_EQ(net.param_result, 0);
            ncnn::Mat out;
            ASSERT_EQ(net.run(in, "out", out), 0);
            const ncnn::Mat expected = reference_max_pool(in, c);
            ASSERT_EQ(out.w, expected.w);
            ASSERT_EQ(out.h, expected.h);
            ASSERT_EQ(out.c, expected.c);
            const std::vector<float> a = qs::test::values_of(out);
            const std::vector<float> b = qs::test::values_of(expected);
            for (size_t i = 0; i < a.size(); i++) {
                ASSERT_EQ(a[i], b[i]) << "at " << i;
            }
        }
    }
}

} // namespace
