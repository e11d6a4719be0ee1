#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/ncnn/layer/layer_types.h"

namespace ncnn::layers {

namespace {

// Resizes each channel to a new width and height, so that a network can
// resample its input inside. Parameters as ncnn numbers them: 0 the resize
// type (1 nearest, 2 bilinear; bicubic, 3, is not part of this
// implementation), 1 and 2 the height and width scale, 3 and 4 the output
// height and width (taking precedence over the scales when set), 5 a second
// input whose width and height give the size, 6 corner alignment for
// bilinear resizing. A one-dimensional input is a column of channels, each
// spread over the whole output map.
class Interp : public Layer {
public:
    int load_param(const ParamDict& pd) override {
        resize_type_ = pd.get(0, 0);
        height_scale_ = pd.get(1, 1.f);
        width_scale_ = pd.get(2, 1.f);
        output_height_ = pd.get(3, 0);
        output_width_ = pd.get(4, 0);
        dynamic_target_size_ = pd.get(5, 0);
        align_corner_ = pd.get(6, 0);
        one_blob_only = dynamic_target_size_ == 0;
        constexpr int kMaxSide = 1 << 14;
        if ((resize_type_ != 1 && resize_type_ != 2) || output_width_ < 0 || output_height_ < 0 ||
            output_width_ > kMaxSide || output_height_ > kMaxSide ||
            !(width_scale_ > 0.f && width_scale_ <= kMaxSide) ||
            !(height_scale_ > 0.f && height_scale_ <= kMaxSide)) {
            return -1;
        }
        return 0;
    }

    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops,
                const Option& opt) const override {
        if (!dynamic_target_size_) {
            return Layer::forward(bottoms, tops, opt);
        }
        if (bottoms.size() != 2 || tops.size() != 1 || bottoms[1].empty()) {
            return -100;
        }
        return run(bottoms[0], tops[0], bottoms[1].w, bottoms[1].h);
    }

    int forward(const Mat& bottom, Mat& top, const Option& /*opt*/) const override {
        if (bottom.empty()) {
            return -100;
        }
        const int w = bottom.dims == 1 ? 1 : bottom.w;
        const int h = bottom.dims == 1 ? 1 : bottom.h;
        const int outw = output_width_ ? output_width_ : static_cast<int>(w * width_scale_);
        const int outh = output_height_ ? output_height_ : static_cast<int>(h * height_scale_);
        return run(bottom, top, outw, outh);
    }

private:
    int run(const Mat& bottom, Mat& top, int outw, int outh) const {
        constexpr int kMaxSide = 1 << 14;
        if (bottom.empty() || bottom.elemsize != 4 || outw < 1 || outh < 1 || outw > kMaxSide ||
            outh > kMaxSide) {
            return -100;
        }
        if (bottom.dims == 1) {
            Mat out(outw, outh, bottom.w);
            if (out.empty()) {
                return -100;
            }
            for (int q = 0; q < bottom.w; q++) {
                Mat plane = out.channel(q);
                std::fill(static_cast<float*>(plane),
                          static_cast<float*>(plane) + static_cast<size_t>(outw) * outh,
                          static_cast<const float*>(bottom)[q]);
            }
            top = out;
            return 0;
        }
        if (outw == bottom.w && outh == bottom.h) {
            top = bottom;
            return 0;
        }
        if (resize_type_ == 2 && !align_corner_) {
            resize_bilinear(bottom, top, outw, outh);
            return top.empty() ? -100 : 0;
        }
        Mat out;
        if (bottom.dims == 2) {
            out.create(outw, outh);
        } else {
            out.create(outw, outh, bottom.c);
        }
        if (out.empty()) {
            return -100;
        }
        if (resize_type_ == 1) {
            nearest(bottom, out);
        } else {
            bilinear_aligned(bottom, out);
        }
        top = out;
        return 0;
    }

    // The source pixel of each output, by the scale the output size implies
    // (or the layer's scale when the size came from it).
    void nearest(const Mat& bottom, Mat& out) const {
        const float ws = output_width_ || dynamic_target_size_
                             ? static_cast<float>(bottom.w) / out.w
                             : 1.f / width_scale_;
        const float hs = output_height_ || dynamic_target_size_
                             ? static_cast<float>(bottom.h) / out.h
                             : 1.f / height_scale_;
        std::vector<int> xofs(out.w);
        for (int x = 0; x < out.w; x++) {
            xofs[x] = std::min(static_cast<int>(x * ws), bottom.w - 1);
        }
        for (int q = 0; q < bottom.c; q++) {
            const Mat in = bottom.channel(q);
            Mat o = out.channel(q);
            for (int y = 0; y < out.h; y++) {
                const float* row = in.row(std::min(static_cast<int>(y * hs), bottom.h - 1));
                float* dst = o.row(y);
                for (int x = 0; x < out.w; x++) {
                    dst[x] = row[xofs[x]];
                }
            }
        }
    }

    // Bilinear with the corner pixels of input and output aligned: output i
    // samples the input at i * (in - 1) / (out - 1).
    static void aligned_coeffs(int in, int out, std::vector<int>& ofs, std::vector<float>& a) {
        ofs.resize(out);
        a.resize(static_cast<size_t>(out) * 2);
        const float scale = out > 1 ? static_cast<float>(in - 1) / (out - 1) : 0.f;
        for (int i = 0; i < out; i++) {
            float f = i * scale;
            int s = static_cast<int>(std::floor(f));
            f -= s;
            if (s >= in - 1) {
                s = std::max(0, in - 2);
                f = in > 1 ? 1.f : 0.f;
            }
            ofs[i] = s;
            a[i * 2] = 1.f - f;
            a[i * 2 + 1] = f;
        }
    }

    void bilinear_aligned(const Mat& bottom, Mat& out) const {
        std::vector<int> xofs, yofs;
        std::vector<float> alpha, beta;
        aligned_coeffs(bottom.w, out.w, xofs, alpha);
        aligned_coeffs(bottom.h, out.h, yofs, beta);
        const int x_next = bottom.w > 1 ? 1 : 0;
        const int y_next = bottom.h > 1 ? 1 : 0;
        for (int q = 0; q < bottom.c; q++) {
            const Mat in = bottom.channel(q);
            Mat o = out.channel(q);
            for (int y = 0; y < out.h; y++) {
                const float* r0 = in.row(yofs[y]);
                const float* r1 = in.row(yofs[y] + y_next);
                const float b0 = beta[y * 2], b1 = beta[y * 2 + 1];
                float* dst = o.row(y);
                for (int x = 0; x < out.w; x++) {
                    const int sx = xofs[x];
                    const float a0 = alpha[x * 2], a1 = alpha[x * 2 + 1];
                    const float top_value = r0[sx] * a0 + r0[sx + x_next] * a1;
                    const float bottom_value = r1[sx] * a0 + r1[sx + x_next] * a1;
                    dst[x] = top_value * b0 + bottom_value * b1;
                }
            }
        }
    }

    int resize_type_ = 0;
    float height_scale_ = 1.f;
    float width_scale_ = 1.f;
    int output_height_ = 0;
    int output_width_ = 0;
    int dynamic_target_size_ = 0;
    int align_corner_ = 0;
};

} // namespace

std::unique_ptr<Layer> create_interp() {
    return std::make_unique<Interp>();
}

} // namespace ncnn::layers
