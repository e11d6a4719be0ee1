/*
 * Implements ncnn's per-element layers: ReLU (leaky when a slope is set), PReLU, Sigmoid, Dropout,
 * BatchNorm and Scale. Each forward passes its input to map_groups, which writes into a new
 * matrix, or to map_groups_inplace, which changes the matrix it is given. Both cut the input into
 * groups (the elements of a 1-D matrix, the rows of a 2-D one, the channels otherwise) and call a
 * lambda with each group's index, data and length. The index is what lets PReLU, BatchNorm and
 * Scale pick one parameter per group. load_param must run before load_model, since load_model
 * reads as many values as load_param counted.
 */
#include <algorithm>
#include <cmath>

#include "platform/ncnn/elementwise_kernels.h"
#include "platform/ncnn/layer/layer_types.h"

namespace ncnn::layers {

namespace {

// Calls fn(group, src, dst, count) for each group of a per-group operation:
// the elements of a 1-D matrix, the rows of a 2-D one, the channels of a 3-D one.
template <typename Fn> int map_groups(const Mat& bottom, Mat& top, Fn fn) {
    // Empty input fails with -100 before anything is allocated, and top keeps its old contents.
    if (bottom.empty()) {
        return -100;
    }
    // The result is built in a local matrix and given to top only on success, so a failed
    // allocation leaves top as it was.
    Mat out;
    out.create_like(bottom);
    if (out.empty()) {
        return -100;
    }
    // In 1-D each element is its own group of length 1, so for w = 3 fn runs for groups 0, 1 and
    // 2; this is how PReLU gives each element of a vector its own slope.
    if (bottom.dims == 1) {
        const float* src = bottom;
        float* dst = out;
        for (int i = 0; i < bottom.w; i++) {
            fn(i, src + i, dst + i, size_t{1});
        }
    } else if (bottom.dims == 2) {
        for (int y = 0; y < bottom.h; y++) {
            fn(y, bottom.row(y), out.row(y), static_cast<size_t>(bottom.w));
        }
    } else {
        // Any dims other than 1 or 2 is walked by channel, and each channel is passed as one run
        // of w * h values.
        for (int q = 0; q < bottom.c; q++) {
            fn(q, static_cast<const float*>(bottom.channel(q)), static_cast<float*>(out.channel(q)),
               static_cast<size_t>(bottom.w) * bottom.h);
        }
    }
    top = out;
    return 0;
}

// Written as max + slope * min so that the compiler vectorises it.
void leaky(const float* __restrict s, float* __restrict d, size_t n, float slope) {
    // A zero slope is a plain ReLU, so the min and the multiply are skipped.
    if (slope == 0.f) {
        for (size_t i = 0; i < n; i++) {
            d[i] = std::max(s[i], 0.f);
        }
        return;
    }
    // Each value keeps its positive part and adds slope times its negative part: with slope 0.1,
    // -2 becomes 0 + 0.1 * -2 = -0.2 and 3 stays 3.
    for (size_t i = 0; i < n; i++) {
        d[i] = std::max(s[i], 0.f) + slope * std::min(s[i], 0.f);
    }
}

// The same walk over one matrix, changed in place.
template <typename Fn> int map_groups_inplace(Mat& m, Fn fn) {
    if (m.empty()) {
        return -100;
    }
    if (m.dims == 1) {
        float* p = m;
        for (int i = 0; i < m.w; i++) {
            fn(i, p + i, size_t{1});
        }
    } else if (m.dims == 2) {
        for (int y = 0; y < m.h; y++) {
            fn(y, m.row(y), static_cast<size_t>(m.w));
        }
    } else {
        for (int q = 0; q < m.c; q++) {
            fn(q, static_cast<float*>(m.channel(q)), static_cast<size_t>(m.w) * m.h);
        }
    }
    return 0;
}

void leaky_inplace(float* p, size_t n, float slope) {
    kernels::leaky_relu(p, n, slope);
}

// Counts the groups that map_groups would make, to check that a per-group parameter array has an
// entry for every group index; a 3-D matrix with c = 8 has 8.
int group_count(const Mat& m) {
    return m.dims == 1 ? m.w : (m.dims == 2 ? m.h : m.c);
}

class ReLU : public Layer {
public:
    ReLU() { support_inplace = true; }
    int load_param(const ParamDict& pd) override {
        // Parameter 0 is the negative slope; its default of 0 gives a plain ReLU.
        slope_ = pd.get(0, 0.f);
        return 0;
    }
    int forward_inplace(Mat& m, const Option&) const override {
        const float slope = slope_;
        return map_groups_inplace(m,
                                  [slope](int, float* p, size_t n) { leaky_inplace(p, n, slope); });
    }
    int forward(const Mat& bottom, Mat& top, const Option&) const override {
        const float slope = slope_;
        return map_groups(bottom, top, [slope](int, const float* s, float* d, size_t n) {
            leaky(s, d, n, slope);
        });
    }

private:
    float slope_ = 0.f;
};

class PReLU : public Layer {
public:
    PReLU() { support_inplace = true; }
    int load_param(const ParamDict& pd) override {
        // Parameter 0 is the number of slopes, and a count below 1 fails the load.
        num_slope_ = pd.get(0, 0);
        return num_slope_ > 0 ? 0 : -1;
    }
    int forward_inplace(Mat& m, const Option&) const override {
        // A single slope is shared by every group; with more than one, their count must equal the
        // group count so that slopes[g] stays inside the array.
        if (slope_data_.empty() || (num_slope_ > 1 && group_count(m) != num_slope_)) {
            return -100;
        }
        const float* slopes = slope_data_;
        const bool shared = num_slope_ == 1;
        return map_groups_inplace(
            m, [&](int g, float* p, size_t n) { leaky_inplace(p, n, slopes[shared ? 0 : g]); });
    }
    int load_model(ModelBin& mb) override {
        // Reads num_slope_ values, so load_param must have set that count first.
        slope_data_ = mb.load(num_slope_, 1);
        return slope_data_.empty() ? -100 : 0;
    }
    const Mat* prelu_slopes() const override {
        return slope_data_.empty() ? nullptr : &slope_data_;
    }
    int forward(const Mat& bottom, Mat& top, const Option&) const override {
        if (slope_data_.empty() || (num_slope_ > 1 && group_count(bottom) != num_slope_)) {
            return -100;
        }
        const float* slopes = slope_data_;
        const bool shared = num_slope_ == 1;
        return map_groups(bottom, top, [&](int g, const float* s, float* d, size_t n) {
            leaky(s, d, n, slopes[shared ? 0 : g]);
        });
    }

private:
    int num_slope_ = 0;
    Mat slope_data_;
};

class Sigmoid : public Layer {
public:
    int forward(const Mat& bottom, Mat& top, const Option&) const override {
        return map_groups(bottom, top, [](int, const float* s, float* d, size_t n) {
            for (size_t i = 0; i < n; i++) {
                // For very negative inputs exp overflows to infinity and the quotient goes to 0,
                // which is the sigmoid's limit.
                d[i] = 1.f / (1.f + std::exp(-s[i]));
            }
        });
    }
};

// At inference a dropout only scales, and usually not even that.
class Dropout : public Layer {
public:
    int load_param(const ParamDict& pd) override {
        scale_ = pd.get(0, 1.f);
        return 0;
    }
    int forward(const Mat& bottom, Mat& top, const Option&) const override {
        // A scale of 1 hands the input on as top without computing anything; an empty input still
        // fails, after the assignment.
        if (scale_ == 1.f) {
            top = bottom;
            return bottom.empty() ? -100 : 0;
        }
        const float scale = scale_;
        return map_groups(bottom, top, [scale](int, const float* s, float* d, size_t n) {
            for (size_t i = 0; i < n; i++) {
                d[i] = s[i] * scale;
            }
        });
    }

private:
    float scale_ = 1.f;
};

class BatchNorm : public Layer {
public:
    int load_param(const ParamDict& pd) override {
        // Parameter 0 is the channel count and must be positive; parameter 1 is the epsilon added
        // to each variance.
        channels_ = pd.get(0, 0);
        eps_ = pd.get(1, 0.f);
        return channels_ > 0 ? 0 : -1;
    }
    int load_model(ModelBin& mb) override {
        // The four arrays sit in the weights in this order, each channels_ long.
        const Mat slope = mb.load(channels_, 1);
        const Mat mean = mb.load(channels_, 1);
        const Mat var = mb.load(channels_, 1);
        const Mat bias = mb.load(channels_, 1);
        if (slope.empty() || mean.empty() || var.empty() || bias.empty()) {
            return -100;
        }
        a_.create(channels_);
        b_.create(channels_);
        if (a_.empty() || b_.empty()) {
            return -100;
        }
        // Folds the normalisation into one multiply-add: b_ holds slope / sqrt(var + eps) and a_
        // holds bias - slope * mean / sqrt(var + eps). With slope 2, mean 1, var 3, eps 1 and bias
        // 0.5, b is 1 and a is -0.5, so an input of 3 gives 2.5, the same as 2 * (3 - 1) / 2 +
        // 0.5.
        for (int i = 0; i < channels_; i++) {
            const float sqrt_var = std::sqrt(var[i] + eps_);
            a_[i] = bias[i] - slope[i] * mean[i] / sqrt_var;
            b_[i] = slope[i] / sqrt_var;
        }
        return 0;
    }
    int forward(const Mat& bottom, Mat& top, const Option&) const override {
        // Requires one group per channel, which keeps a_[g] and b_[g] in range.
        if (a_.empty() || group_count(bottom) != channels_) {
            return -100;
        }
        return map_groups(bottom, top, [this](int g, const float* s, float* d, size_t n) {
            const float a = a_[g];
            const float b = b_[g];
            for (size_t i = 0; i < n; i++) {
                d[i] = b * s[i] + a;
            }
        });
    }

private:
    int channels_ = 0;
    float eps_ = 0.f;
    Mat a_;
    Mat b_;
};

// Per-group scale and optional bias. A scale_data_size of -233 takes the
// scales from a second input blob instead of the weights.
class Scale : public Layer {
public:
    int load_param(const ParamDict& pd) override {
        scale_data_size_ = pd.get(0, 0);
        bias_term_ = pd.get(1, 0);
        // In the second-input mode the layer takes two blobs, so one_blob_only is cleared.
        one_blob_only = scale_data_size_ != -233;
        return scale_data_size_ > 0 || scale_data_size_ == -233 ? 0 : -1;
    }
    int load_model(ModelBin& mb) override {
        // Nothing is read from the weights in that mode, the bias included, so bias_data_ stays
        // empty and run adds no bias.
        if (scale_data_size_ == -233) {
            return 0;
        }
        scale_data_ = mb.load(scale_data_size_, 1);
        if (scale_data_.empty()) {
            return -100;
        }
        if (bias_term_) {
            bias_data_ = mb.load(scale_data_size_, 1);
            if (bias_data_.empty()) {
                return -100;
            }
        }
        return 0;
    }
    int forward(const std::vector<Mat>& bottoms, std::vector<Mat>& tops,
                const Option& opt) const override {
        if (scale_data_size_ != -233) {
            return Layer::forward(bottoms, tops, opt);
        }
        if (bottoms.size() != 2 || tops.size() != 1) {
            return -100;
        }
        // The second input is flattened to one row so that its w is its total value count; a 1x1x8
        // blob gives w = 8, which matches an input with 8 groups.
        const Mat scales = bottoms[1].reshape(bottoms[1].w * bottoms[1].h * bottoms[1].c);
        return run(bottoms[0], tops[0], scales);
    }
    int forward(const Mat& bottom, Mat& top, const Option&) const override {
        return run(bottom, top, scale_data_);
    }

private:
    int run(const Mat& bottom, Mat& top, const Mat& scales) const {
        if (scales.empty() || group_count(bottom) != scales.w) {
            return -100;
        }
        const float* scale = scales;
        const float* bias =
            bias_term_ && !bias_data_.empty() ? static_cast<const float*>(bias_data_) : nullptr;
        // A loaded bias needs one value per scale as well.
        if (bias && bias_data_.w != scales.w) {
            return -100;
        }
        return map_groups(bottom, top, [&](int g, const float* s, float* d, size_t n) {
            const float k = scale[g];
            const float b = bias ? bias[g] : 0.f;
            for (size_t i = 0; i < n; i++) {
                d[i] = s[i] * k + b;
            }
        });
    }

    int scale_data_size_ = 0;
    int bias_term_ = 0;
    Mat scale_data_;
    Mat bias_data_;
};

} // namespace

std::unique_ptr<Layer> create_relu() {
    return std::make_unique<ReLU>();
}
std::unique_ptr<Layer> create_prelu() {
    return std::make_unique<PReLU>();
}
std::unique_ptr<Layer> create_sigmoid() {
    return std::make_unique<Sigmoid>();
}
std::unique_ptr<Layer> create_dropout() {
    return std::make_unique<Dropout>();
}
std::unique_ptr<Layer> create_batch_norm() {
    return std::make_unique<BatchNorm>();
}
std::unique_ptr<Layer> create_scale() {
    return std::make_unique<Scale>();
}

} // namespace ncnn::layers
