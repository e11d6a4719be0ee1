// Matrix helpers: pixel conversion and resizing, borders, normalisation, half floats.
#include <gtest/gtest.h>

#include "tests/platform/ncnn/net_builder.h"

#include <random>
#include <vector>

namespace {

using qs::test::make_mat;
using qs::test::values_of;

TEST(MatPixels, GrayToBgrGivesThreeEqualChannels) {
    const unsigned char gray[6] = {0, 10, 20, 30, 40, 255};
    // Three columns by two rows read six bytes; GRAY2BGR copies each byte into all three channels
    // as a float, so every channel must equal the source in order.
    const ncnn::Mat m = ncnn::Mat::from_pixels(gray, ncnn::Mat::PIXEL_GRAY2BGR, 3, 2);
    ASSERT_EQ(m.c, 3);
    ASSERT_EQ(m.w, 3);
    ASSERT_EQ(m.h, 2);
    for (int q = 0; q < 3; q++) {
        const float* p = m.channel(q);
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(p[i], gray[i]);
        }
    }
    const unsigned char bgr[3] = {1, 2, 3};
    // One BGR pixel of 1, 2, 3 becomes channel 0 = 3, channel 1 = 2, channel 2 = 1, since
    // values_of lists channel after channel.
    const ncnn::Mat rgb = ncnn::Mat::from_pixels(bgr, ncnn::Mat::PIXEL_BGR2RGB, 1, 1);
    EXPECT_EQ(values_of(rgb), (std::vector<float>{3, 2, 1}));
    // A null pixel pointer or a zero width yields an empty matrix.
    EXPECT_TRUE(ncnn::Mat::from_pixels(nullptr, ncnn::Mat::PIXEL_GRAY, 1, 1).empty());
    EXPECT_TRUE(ncnn::Mat::from_pixels(gray, ncnn::Mat::PIXEL_GRAY, 0, 1).empty());
}

TEST(MatPixels, ByteResizeRoundsAsFixedPoint) {
    // 2x2 up to 4x4: weights 1, 3/4, 1/4, 0 per axis with 11-bit coefficients.
    const unsigned char src[4] = {0, 64, 128, 192};
    unsigned char dst[16];
    ncnn::resize_bilinear_c1(src, 2, 2, dst, 4, 4);
    // Row 0 blends 0 and 64 into 0, 16, 48, 64, and the last row blends 128 and 192; inner rows
    // mix those two, e.g. dst[5] = 3/4 of 16 plus 1/4 of 144 = 12 + 36 = 48.
    const unsigned char expected[16] = {0,  16,  48,  64,  32,  48,  80,  96,
                                        96, 112, 144, 160, 128, 144, 176, 192};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(dst[i], expected[i]) << "at " << i;
    }
    // A quarter of one step rounds down, three quarters round up.
    const unsigned char step[4] = {0, 1, 0, 1};
    // Both source rows are equal, so only the horizontal weights 1/4 and 3/4 of the single step
    // decide dst[1] and dst[2].
    ncnn::resize_bilinear_c1(step, 2, 2, dst, 4, 4);
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[2], 1);

    // Resizing while spreading gray to three channels must put the byte result 48 of dst[5] into
    // each channel as a float; channel 2 is sampled.
    const ncnn::Mat m = ncnn::Mat::from_pixels_resize(src, ncnn::Mat::PIXEL_GRAY2BGR, 2, 2, 4, 4);
    ASSERT_EQ(m.w, 4);
    ASSERT_EQ(m.c, 3);
    EXPECT_EQ(static_cast<const float*>(m.channel(2))[5], 48.f);
}

// The one-channel resize has a vector form; the three-channel one is the
// plain loop. A gray image in all three channels must come out the same in
// both, bit for bit, for shrinking and growing to odd sizes, including the
// last columns, which the vector form leaves to the plain loop.
TEST(MatPixels, GrayResizeMatchesThreeChannelResize) {
    // A fixed seed gives every run the same images, so a failing size can be reproduced.
    std::mt19937 rng(640480);
    std::uniform_int_distribution<int> byte(0, 255);
    const int sizes[][4] = {{640, 480, 320, 240}, {37, 23, 17, 11}, {17, 11, 41, 29},
                            {9, 5, 8, 3},         {2, 2, 19, 7},    {100, 3, 99, 2}};
    for (const auto& [sw, sh, dw, dh] : sizes) {
        SCOPED_TRACE(testing::Message() << sw << "x" << sh << " -> " << dw << "x" << dh);
        std::vector<unsigned char> gray(static_cast<size_t>(sw) * sh);
        for (unsigned char& v : gray) {
            v = static_cast<unsigned char>(byte(rng));
        }
        std::vector<unsigned char> bgr(gray.size() * 3);
        for (size_t i = 0; i < gray.size(); i++) {
            // Each gray byte is repeated into the three interleaved bytes of one pixel.
            bgr[3 * i] = bgr[3 * i + 1] = bgr[3 * i + 2] = gray[i];
        }
        std::vector<unsigned char> one(static_cast<size_t>(dw) * dh);
        std::vector<unsigned char> three(one.size() * 3);
        ncnn::resize_bilinear_c1(gray.data(), sw, sh, one.data(), dw, dh);
        ncnn::resize_bilinear_c3(bgr.data(), sw, sh, three.data(), dw, dh);
        for (size_t i = 0; i < one.size(); i++) {
            // Only the first byte of each output pixel is compared; the ASSERT ends the whole test
            // at the first mismatch, so later sizes are not reached.
            ASSERT_EQ(one[i], three[3 * i]) << "at " << i;
        }
    }
}

TEST(MatPixels, RegionCopyStaysInsideTheImage) {
    const unsigned char gray[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const ncnn::Mat roi = ncnn::Mat::from_pixels_roi(gray, ncnn::Mat::PIXEL_GRAY, 3, 3, 1, 1, 2, 2);
    // A 2 x 2 region at column 1, row 1 of the 3 x 3 image takes the bottom-right four values.
    EXPECT_EQ(values_of(roi), (std::vector<float>{5, 6, 8, 9}));
    // A region running past the right or bottom edge, or starting at a negative column, yields an
    // empty matrix.
    EXPECT_TRUE(ncnn::Mat::from_pixels_roi(gray, ncnn::Mat::PIXEL_GRAY, 3, 3, 2, 2, 2, 2).empty());
    EXPECT_TRUE(ncnn::Mat::from_pixels_roi(gray, ncnn::Mat::PIXEL_GRAY, 3, 3, -1, 0, 2, 2).empty());
}

TEST(MatResize, BilinearUsesHalfPixelCentres) {
    const ncnn::Mat src = make_mat(2, 2, 1, {0, 4, 8, 12});
    ncnn::Mat dst;
    // Output x maps to source (x + 0.5) / 2 - 0.5, held inside the image: x = 1 gives 0.25, so 0 +
    // 0.25 * 4 = 1, while x = 0 gives -0.25 and takes column 0. Row 1 is 3/4 of row 0 plus 1/4 of
    // row 1, e.g. 2 in column 0.
    ncnn::resize_bilinear(src, dst, 4, 4);
    EXPECT_EQ(values_of(dst),
              (std::vector<float>{0, 1, 3, 4, 2, 3, 5, 6, 6, 7, 9, 10, 8, 9, 11, 12}));
    ncnn::Mat single;
    // A 1 x 1 source stretches to a constant 2 x 3 plane per channel: six 5s, then six 7s.
    ncnn::resize_bilinear(make_mat(1, 1, 2, {5, 7}), single, 2, 3);
    EXPECT_EQ(values_of(single), (std::vector<float>{5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7}));
    ncnn::Mat empty;
    // An empty source leaves the destination empty.
    ncnn::resize_bilinear(ncnn::Mat(), empty, 4, 4);
    EXPECT_TRUE(empty.empty());
}

TEST(MatBorder, MakeAndCutBorders) {
    const ncnn::Mat src = make_mat(2, 1, 1, {1, 2});
    ncnn::Mat padded;
    // The sides are top 1, bottom 0, left 2, right 1, so the width becomes 2 + 2 + 1 = 5 and the
    // height 1 + 1 = 2; every new cell takes the constant 255.
    ncnn::copy_make_border(src, padded, 1, 0, 2, 1, ncnn::BORDER_CONSTANT, 255.f);
    ASSERT_EQ(padded.w, 5);
    ASSERT_EQ(padded.h, 2);
    EXPECT_EQ(values_of(padded),
              (std::vector<float>{255, 255, 255, 255, 255, 255, 255, 1, 2, 255}));

    ncnn::Mat cut;
    // Cutting the same four sides returns the original two values.
    ncnn::copy_cut_border(padded, cut, 1, 0, 2, 1);
    EXPECT_EQ(values_of(cut), (std::vector<float>{1, 2}));
    // Cutting 3 + 2 columns from a width of 5 leaves none and the result is empty; the next call
    // does the same with 2 rows from a height of 2.
    ncnn::copy_cut_border(padded, cut, 0, 0, 3, 2);
    EXPECT_TRUE(cut.empty());
    ncnn::copy_cut_border(padded, cut, 2, 0, 0, 0);
    EXPECT_TRUE(cut.empty());
}

TEST(MatValues, MeanAndNormPerChannel) {
    ncnn::Mat m = make_mat(2, 1, 2, {127.5f, 255, 0, 10});
    const float mean[2] = {127.5f, 0};
    const float norm[2] = {0.0078125f, 0.5f};
    // Each channel becomes (x - mean) * norm: (255 - 127.5) / 128 = 0.99609375 in channel 0 and 10
    // * 0.5 = 5 in channel 1. The norms are powers of two, so the products are exact and plain
    // equality can be used.
    m.substract_mean_normalize(mean, norm);
    EXPECT_EQ(values_of(m), (std::vector<float>{0, 0.99609375f, 0, 5}));
    ncnn::Mat n = make_mat(1, 1, 1, {3});
    // Without a mean only the scaling applies.
    n.substract_mean_normalize(nullptr, norm);
    EXPECT_EQ(values_of(n)[0], 3 * 0.0078125f);
}

TEST(MatValues, SharedDataAndDeepCopies) {
    ncnn::Mat a = make_mat(2, 1, 1, {1, 2});
    // A plain copy shares the buffer, so writing through a shows in shared; clone has its own
    // values and keeps 1.
    ncnn::Mat shared = a;
    ncnn::Mat copy = a.clone();
    static_cast<float*>(a.data)[0] = 9;
    EXPECT_EQ(values_of(shared)[0], 9);
    EXPECT_EQ(values_of(copy)[0], 1);
    // reshape(3) turns the 1 x 1 x 3 matrix into a one-dimensional one of three values in channel
    // order.
    const ncnn::Mat flat = make_mat(1, 1, 3, {1, 2, 3}).reshape(3);
    EXPECT_EQ(values_of(flat), (std::vector<float>{1, 2, 3}));
}

TEST(MatValues, HalfFloatConversions) {
    struct Case {
        unsigned short half;
        float value;
    };
    const Case cases[] = {{0x3C00, 1.f},        {0xC000, -2.f},          {0x3800, 0.5f},
                          {0x7BFF, 65504.f},    {0x0001, 5.9604645e-8f}, {0x0000, 0.f},
                          {0x3555, 0.33325195f}};
    for (const Case& c : cases) {
        // Each pair must convert exactly in both directions, so every value has to be
        // representable in half precision: 65504 is the largest finite half, 5.9604645e-8 the
        // smallest positive one, and 0.33325195 a half close to one third.
        EXPECT_EQ(ncnn::float16_to_float32(c.half), c.value) << std::hex << c.half;
        EXPECT_EQ(ncnn::float32_to_float16(c.value), c.half) << std::hex << c.half;
    }
}

} // namespace
