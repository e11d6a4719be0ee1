/*
 * Implements ncnn's Pooling layer for 2-D and 3-D float maps. load_param reads and bounds the
 * kernel, stride and padding. forward either reduces each channel to a single value (global
 * pooling), or works out the padding from the mode, derives the output size, and for each output
 * row first combines the window's source rows into one row, then slides the window along it.
 * Interior columns go to unrolled or vectorised kernels, while edge columns go to a lambda that
 * skips padding cells. Stride-2 max pooling on 3-D maps instead batches all channels through
 * scratch buffers in max_pool_all_channels.
 */
#include <algorithm>
#include <cfloat>
#include <vector>

#include "platform/ncnn/layer/layer_types.h"
#include "platform/ncnn/pooling_kernels.h"
#include "platform/ncnn/scratch.h"

namespace ncnn::layers {

namespace {

// Max and average pooling with ncnn's padding modes: 0 pads the far edges so
// that a partial window still yields an output (the "ceil" rule of caffe
// models), 1 uses only the given padding, 2 and 3 are "same" padding with the
// odd pixel after or before. Average pooling leaves padding out of the count
// unless avgpool_count_include_pad is set.
class Pooling : public Layer {
public:
    // Parameter ids: 0 is the type (0 max, 1 average), 1 and 11 the kernel width and height, 2 and
    // 12 the strides, 3, 14, 13 and 15 the left, right, top and bottom padding. Height defaults to
    // width, right and top default to left, and bottom to top, so a single value gives a square
    // kernel with even padding.
    int load_param(const ParamDict& pd) override {
        pooling_type_ = pd.get(0, 0);
        kernel_w_ = pd.get(1, 0);
        kernel_h_ = pd.get(11, kernel_w_);
        stride_w_ = pd.get(2, 1);
        stride_h_ = pd.get(12, stride_w_);
        pad_left_ = pd.get(3, 0);
        pad_right_ = pd.get(14, pad_left_);
        pad_top_ = pd.get(13, pad_left_);
        pad_bottom_ = pd.get(15, pad_top_);
        global_pooling_ = pd.get(4, 0);
        pad_mode_ = pd.get(5, 0);
        avgpool_count_include_pad_ = pd.get(6, 0);
        // A nonzero parameter 7, an unknown pooling type, or a padding mode outside 0 to 3 fails
        // the load.
        if (pd.get(7, 0) != 0 || (pooling_type_ != 0 && pooling_type_ != 1) || pad_mode_ < 0 ||
            pad_mode_ > 3) {
            return -1;
        }
        // Sizes from a damaged file must not overflow the arithmetic of forward.
        constexpr int kMaxExtent = 1 << 14;
        auto sane = [](int v, int lowest) { return v >= lowest && v <= kMaxExtent; };
        // Global pooling uses none of these values, so they are checked only when it is off.
        if (!global_pooling_ &&
            (!sane(kernel_w_, 1) || !sane(kernel_h_, 1) || !sane(stride_w_, 1) ||
             !sane(stride_h_, 1) || !sane(pad_left_, 0) || !sane(pad_right_, 0) ||
             !sane(pad_top_, 0) || !sane(pad_bottom_, 0))) {
            return -1;
        }
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option& /*opt*/) const override {
        if (bottom.dims != 3 && bottom.dims != 2) {
            return -100;
        }
        const int channels = bottom.dims == 3 ? bottom.c : 1;
        if (global_pooling_) {
            top.create(channels);
            if (top.empty()) {
                return -100;
            }
            // Global max starts from -FLT_MAX; global average divides the sum by w * h, so a 2x2
            // map of 1, 2, 3, 4 gives 4 or 2.5.
            const size_t size = static_cast<size_t>(bottom.w) * bottom.h;
            for (int q = 0; q < channels; q++) {
                const float* ptr = bottom.channel(q);
                float v = pooling_type_ == 0 ? -FLT_MAX : 0.f;
                for (size_t i = 0; i < size; i++) {
                    v = pooling_type_ == 0 ? std::max(v, ptr[i]) : v + ptr[i];
                }
                static_cast<float*>(top.data)[q] = pooling_type_ == 0 ? v : v / size;
            }
            return 0;
        }

        const int w = bottom.w;
        const int h = bottom.h;
        int left = pad_left_, right = pad_right_, top_pad = pad_top_, bottom_pad = pad_bottom_;
        int wtailpad = 0, htailpad = 0;
        // Mode 0 pads the right and bottom when the stride leaves a remainder: w = 6, kernel 3,
        // stride 2 and no padding leave (6 - 3) % 2 = 1, so one column is added and outw = (7 - 3)
        // / 2 + 1 = 3 instead of 2.
        if (pad_mode_ == 0) {
            const int wtail = (w + left + right - kernel_w_) % stride_w_;
            const int htail = (h + top_pad + bottom_pad - kernel_h_) % stride_h_;
            if (wtail > 0) {
                wtailpad = stride_w_ - wtail;
            }
            if (htail > 0) {
                htailpad = stride_h_ - htail;
            }
        } else if (pad_mode_ == 2 || pad_mode_ == 3) {
            // Same padding makes outw equal to w / stride rounded up: w = 5, kernel 3, stride 2
            // gives wpad = 3 + 4 - 5 = 2, one column on each side, and outw = 3. For an odd wpad,
            // mode 2 puts the extra column on the right and mode 3 puts it on the left.
            const int wpad = std::max(0, kernel_w_ + (w - 1) / stride_w_ * stride_w_ - w);
            const int hpad = std::max(0, kernel_h_ + (h - 1) / stride_h_ * stride_h_ - h);
            left = pad_mode_ == 2 ? wpad / 2 : wpad - wpad / 2;
            right = wpad - left;
            top_pad = pad_mode_ == 2 ? hpad / 2 : hpad - hpad / 2;
            bottom_pad = hpad - top_pad;
        }
        const int bw = w + left + right + wtailpad;
        const int bh = h + top_pad + bottom_pad + htailpad;
        // A padded extent smaller than the kernel leaves no window to compute.
        if (bw < kernel_w_ || bh < kernel_h_) {
            return -100;
        }
        const int outw = (bw - kernel_w_) / stride_w_ + 1;
        const int outh = (bh - kernel_h_) / stride_h_ + 1;
        if (bottom.dims == 3) {
            top.create(outw, outh, channels);
        } else {
            top.create(outw, outh);
        }
        if (top.empty()) {
            return -100;
        }
        const int maxk = kernel_w_ * kernel_h_;
        const bool is_max = pooling_type_ == 0;
        // kernel_h_ is bounded here so that the window's rows fit the fixed pointer array of the
        // batched path.
        if (is_max && stride_w_ == 2 && (kernel_w_ == 2 || kernel_w_ == 3) &&
            kernel_h_ <= kMaxWindowRows && bottom.dims == 3) {
            max_pool_all_channels(bottom, top, left, top_pad);
            return 0;
        }
        std::vector<float> column_buffer(static_cast<size_t>(w));
        float* __restrict column = column_buffer.data();
        // Output columns whose window lies wholly inside the source.
        int ox_lo = 0;
        // ox_lo is the first output whose window starts at or after source column 0, and ox_hi is
        // one past the last output whose window also ends inside the row. With w = 7, left 1,
        // kernel 3 and stride 2, output 0 starts at -1 and output 3 ends at 8, so only outputs 1
        // and 2 are interior.
        while (ox_lo < outw && ox_lo * stride_w_ - left < 0) {
            ox_lo++;
        }
        int ox_hi = ox_lo;
        while (ox_hi < outw && ox_hi * stride_w_ - left + kernel_w_ <= w) {
            ox_hi++;
        }
        for (int q = 0; q < channels; q++) {
            const float* inptr = bottom.channel(q);
            float* outptr = top.channel(q);
            for (int oy = 0; oy < outh; oy++) {
                // Window rows inside the source; rows and columns outside it are padding.
                const int sy0 = oy * stride_h_ - top_pad;
                // ky0 to ky1 are the window rows inside the source: with top padding 1, output row
                // 0 starts at source row -1, so its first window row is skipped.
                const int ky0 = std::max(0, -sy0);
                const int ky1 = std::min(kernel_h_, h - sy0);
                const int rows = std::max(0, ky1 - ky0);
                // Reduce the window's rows first (contiguous, vectorised), then along each window.
                if (rows == 0) {
                    // A window wholly in padding keeps the start value, so max gives -FLT_MAX and
                    // average gives 0.
                    std::fill(column, column + w, is_max ? -FLT_MAX : 0.f);
                } else {
                    const float* __restrict first = inptr + static_cast<size_t>(sy0 + ky0) * w;
                    std::copy(first, first + w, column);
                    for (int ky = ky0 + 1; ky < ky1; ky++) {
                        const float* __restrict row = inptr + static_cast<size_t>(sy0 + ky) * w;
                        if (is_max) {
                            for (int x = 0; x < w; x++) {
                                column[x] = std::max(column[x], row[x]);
                            }
                        } else {
                            for (int x = 0; x < w; x++) {
                                column[x] += row[x];
                            }
                        }
                    }
                }
                // Pools one output column from the combined row and clips its columns the same
                // way. An average divides by the cells inside the source, or by the full kernel
                // area when padding counts. A window with no source cell gives 0.
                auto window = [&](int ox) {
                    const int sx0 = ox * stride_w_ - left;
                    const int kx0 = std::max(0, -sx0);
                    const int kx1 = std::min(kernel_w_, w - sx0);
                    float v = is_max ? -FLT_MAX : 0.f;
                    for (int kx = kx0; kx < kx1; kx++) {
                        v = is_max ? std::max(v, column[sx0 + kx]) : v + column[sx0 + kx];
                    }
                    if (!is_max) {
                        const int area = rows * std::max(0, kx1 - kx0);
                        v = avgpool_count_include_pad_ ? v / maxk : (area > 0 ? v / area : 0.f);
                    }
                    outptr[ox] = v;
                };
                for (int ox = 0; ox < ox_lo; ox++) {
                    window(ox);
                }
                const float* interior = column + (ox_lo * stride_w_ - left);
                if (stride_w_ == 2 && is_max && kernel_w_ == 3) {
                    kernels::max_pool_triples(interior, outptr + ox_lo, ox_hi - ox_lo);
                } else if (stride_w_ == 2 && is_max && kernel_w_ == 2) {
                    kernels::max_pool_pairs(interior, outptr + ox_lo, ox_hi - ox_lo);
                } else if (stride_w_ == 2 && !is_max && kernel_w_ == 2 && rows > 0) {
                    const float area =
                        static_cast<float>(avgpool_count_include_pad_ ? maxk : rows * kernel_w_);
                    kernels::average_pool_pairs(interior, outptr + ox_lo, ox_hi - ox_lo, area);
                } else if (is_max && kernel_w_ == 3) {
                    const float* c = interior;
                    for (int ox = ox_lo; ox < ox_hi; ox++, c += stride_w_) {
                        outptr[ox] = std::max(std::max(c[0], c[1]), c[2]);
                    }
                } else if (is_max && kernel_w_ == 2) {
                    const float* c = interior;
                    for (int ox = ox_lo; ox < ox_hi; ox++, c += stride_w_) {
                        outptr[ox] = std::max(c[0], c[1]);
                    }
                } else if (!is_max && kernel_w_ == 2 && rows > 0) {
                    // Interior windows hold all their cells: the count is the full area.
                    const float area =
                        static_cast<float>(avgpool_count_include_pad_ ? maxk : rows * kernel_w_);
                    const float* c = interior;
                    for (int ox = ox_lo; ox < ox_hi; ox++, c += stride_w_) {
                        outptr[ox] = (c[0] + c[1]) / area;
                    }
                } else {
                    for (int ox = ox_lo; ox < ox_hi; ox++) {
                        window(ox);
                    }
                }
                // Right-edge windows run past the source and take the general path.
                for (int ox = ox_hi; ox < outw; ox++) {
                    window(ox);
                }
                outptr += outw;
            }
        }
        return 0;
    }

private:
    static constexpr int kMaxWindowRows = 8;

    // Max pooling with windows two columns apart, for maps whose rows are
    // short. The rows of each output row's window are reduced first, for
    // every channel into one buffer whose rows have an even length; then one
    // pass of the horizontal kernel runs over the whole buffer as if it were
    // a single long row, so that the vector loop is entered once per layer
    // rather than once per output row. Windows that reach into the padding
    // are done one by one afterwards.
    void max_pool_all_channels(const Mat& bottom, Mat& top, int left, int top_pad) const {
        const int w = bottom.w;
        const int h = bottom.h;
        const int outw = top.w;
        const int outh = top.h;
        const int channels = bottom.c;
        // Buffer rows are w rounded up to even, so at stride 2 window j of buffer row r is pass
        // output r * per_row + j; w = 7 gives row_len 8 and per_row 4.
        const int row_len = (w + 1) / 2 * 2;
        const size_t rows = static_cast<size_t>(channels) * outh;
        // Triples read one column past the last pair of the last row.
        float* reduced = kernels::scratch(kernels::ScratchSlot::PoolingRows, rows * row_len + 4);
        int ox_lo = 0;
        while (ox_lo < outw && ox_lo * 2 - left < 0) {
            ox_lo++;
        }
        int ox_hi = ox_lo;
        while (ox_hi < outw && ox_hi * 2 - left + kernel_w_ <= w) {
            ox_hi++;
        }
        for (int q = 0; q < channels; q++) {
            const float* inptr = bottom.channel(q);
            for (int oy = 0; oy < outh; oy++) {
                float* __restrict column = reduced + (static_cast<size_t>(q) * outh + oy) * row_len;
                const int sy0 = oy * stride_h_ - top_pad;
                const int ky0 = std::max(0, -sy0);
                const int ky1 = std::min(kernel_h_, h - sy0);
                // Rows wholly in padding give -FLT_MAX, the starting value for a max.
                if (ky1 <= ky0) {
                    std::fill(column, column + w, -FLT_MAX);
                } else {
                    const float* window_rows[kMaxWindowRows];
                    for (int ky = ky0; ky < ky1; ky++) {
                        // There are at most kernel_h_ pointers, and on this path kernel_h_ is at
                        // most kMaxWindowRows.
                        window_rows[ky - ky0] = inptr + static_cast<size_t>(sy0 + ky) * w;
                    }
                    kernels::max_rows(window_rows, ky1 - ky0, column, w);
                }
                // For odd w the extra cell gets a value. Only pass outputs past a row's interior
                // run read it, and those are dropped.
                if (row_len > w) {
                    column[w] = 0.f;
                }
            }
        }
        // Zeroes the cells after the last row, which the final outputs of the pass may read.
        std::fill(reduced + rows * row_len, reduced + rows * row_len + 4, 0.f);
        // Pass output j of buffer row r is window j of that row, from the
        // first interior column on; the pass writes every row's half-length
        // run of outputs, of which the first ox_hi - ox_lo are kept.
        const int base = ox_lo * 2 - left;
        const int per_row = row_len / 2;
        const int interior = ox_hi - ox_lo;
        float* passed = kernels::scratch(kernels::ScratchSlot::PoolingOutputs, rows * per_row);
        if (interior > 0) {
            // The pass stops after the last row's interior outputs: 2 channels with outh 3 give 6
            // rows, so with per_row 4 and interior 3 it makes 5 * 4 + 3 = 23 outputs.
            const int pass_outputs = static_cast<int>((rows - 1) * per_row) + interior;
            if (kernel_w_ == 3) {
                kernels::max_pool_triples(reduced + base, passed, pass_outputs);
            } else {
                kernels::max_pool_pairs(reduced + base, passed, pass_outputs);
            }
        }
        for (int q = 0; q < channels; q++) {
            float* outptr = top.channel(q);
            for (int oy = 0; oy < outh; oy++, outptr += outw) {
                const size_t r = static_cast<size_t>(q) * outh + oy;
                const float* column = reduced + r * row_len;
                // Only the first interior outputs of each buffer row's run are kept.
                std::copy(passed + r * per_row, passed + r * per_row + interior, outptr + ox_lo);
                // Edge windows are recomputed from the reduced row, clipped to the source as in
                // forward.
                auto window = [&](int ox) {
                    const int sx0 = ox * 2 - left;
                    const int kx0 = std::max(0, -sx0);
                    const int kx1 = std::min(kernel_w_, w - sx0);
                    float v = -FLT_MAX;
                    for (int kx = kx0; kx < kx1; kx++) {
                        v = std::max(v, column[sx0 + kx]);
                    }
                    outptr[ox] = v;
                };
                for (int ox = 0; ox < ox_lo; ox++) {
                    window(ox);
                }
                for (int ox = ox_hi; ox < outw; ox++) {
                    window(ox);
                }
            }
        }
    }

    int pooling_type_ = 0;
    int kernel_w_ = 0;
    int kernel_h_ = 0;
    int stride_w_ = 1;
    int stride_h_ = 1;
    int pad_left_ = 0;
    int pad_right_ = 0;
    int pad_top_ = 0;
    int pad_bottom_ = 0;
    int global_pooling_ = 0;
    int pad_mode_ = 0;
    int avgpool_count_include_pad_ = 0;
};

} // namespace

std::unique_ptr<Layer> create_pooling() {
    return std::make_unique<Pooling>();
}

} // namespace ncnn::layers
