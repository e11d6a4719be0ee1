/*
 * Dense and grouped convolution layers share one parameter set through ConvParams, which checks
 * sizes, resolves padding, borders the input and computes the output size. Loading the weights
 * also picks the compute path: Winograd for wide 3x3 stride-1 dense layers, weights summed across
 * input channels for inputs whose few planes are identical, the packed gemm otherwise, and a
 * dedicated 3x3 kernel for depthwise layers with one channel per group. forward_with_prelu lets a
 * following PReLU be applied as outputs are written, after expanding a single slope to one per
 * output channel. Any activation not applied inside a kernel then runs in place through
 * apply_activation.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ncnn/depthwise_kernels.h"
#include "platform/ncnn/gemm.h"
#include "platform/ncnn/layer/layer_types.h"
#include "platform/ncnn/winograd.h"

namespace ncnn::layers {

namespace {

// Largest kernel, stride, dilation or padding a layer may ask for.
constexpr int kMaxExtent = 1 << 14;

// Parameters shared by the dense and the depthwise convolution.
struct ConvParams {
    int num_output = 0;
    int kernel_w = 0;
    int kernel_h = 0;
    int dilation_w = 1;
    int dilation_h = 1;
    int stride_w = 1;
    int stride_h = 1;
    // A pad_left of -233 or -234 makes sides() compute all four sides as "same" padding and ignore
    // the other three fields.
    int pad_left = 0;
    int pad_right = 0;
    int pad_top = 0;
    int pad_bottom = 0;
    float pad_value = 0.f;
    int bias_term = 0;
    // Total weight count, num_output times input channels per group times kernel_w times kernel_h;
    // read checks that it divides exactly.
    int weight_data_size = 0;
    int group = 1;
    // A code handled by apply_activation, with its parameters in activation_params.
    int activation_type = 0;
    Mat activation_params;

    // Missing keys fall back along a chain: height takes the width, right pad takes left, top
    // takes left and bottom takes top, so a file giving only keys 1 and 4 means a square kernel
    // with equal padding on every side.
    int read(const ParamDict& pd) {
        num_output = pd.get(0, 0);
        kernel_w = pd.get(1, 0);
        kernel_h = pd.get(11, kernel_w);
        dilation_w = pd.get(2, 1);
        dilation_h = pd.get(12, dilation_w);
        stride_w = pd.get(3, 1);
        stride_h = pd.get(13, stride_w);
        pad_left = pd.get(4, 0);
        pad_right = pd.get(15, pad_left);
        pad_top = pd.get(14, pad_left);
        pad_bottom = pd.get(16, pad_top);
        pad_value = pd.get(18, 0.f);
        bias_term = pd.get(5, 0);
        weight_data_size = pd.get(6, 0);
        group = pd.get(7, 1);
        activation_type = pd.get(9, 0);
        activation_params = pd.get(10, Mat());
        if (pd.get(8, 0) != 0) {
            // Quantised convolutions need int8 kernels, which are not part of this implementation.
            return -1;
        }
        // Sizes from a damaged file must not overflow the arithmetic below.
        auto sane = [](int v) { return v > 0 && v <= kMaxExtent; };
        // -233 and -234 are the only negative pads allowed; they are resolved per input size in
        // sides().
        auto sane_pad = [](int v) { return (v >= 0 && v <= kMaxExtent) || v == -233 || v == -234; };
        if (num_output <= 0 || !sane(kernel_w) || !sane(kernel_h) || !sane(dilation_w) ||
            !sane(dilation_h) || !sane(stride_w) || !sane(stride_h) || !sane(group) ||
            !sane_pad(pad_left) || !sane_pad(pad_right) || !sane_pad(pad_top) ||
            !sane_pad(pad_bottom) || weight_data_size <= 0 || num_output % group != 0) {
            return -1;
        }
        // The leftover factor is the input channel count per group, e.g. 16 outputs of 3x3 with
        // 432 weights gives 3; long long keeps the product exact because num_output itself has no
        // upper bound.
        const long long per_input = static_cast<long long>(num_output) * kernel_w * kernel_h;
        if (per_input > weight_data_size || weight_data_size % per_input != 0) {
            return -1;
        }
        return 0;
    }

    int in_channels() const {
        // read guarantees that this product fits in int and divides weight_data_size; e.g.
        // depthwise with 32 outputs, 32 groups, 3x3 and 288 weights gives 288 / 288 * 32 = 32.
        return weight_data_size / (num_output * kernel_w * kernel_h) * group;
    }

    // The padding of each side as ncnn takes it: explicit amounts, or -233 /
    // -234 for "same" padding with the odd pixel after / before.
    struct Sides {
        int left, right, top, bottom;
    };
    // Example of "same" padding: width 10, kernel 3, stride 2 gives extent 3 and wpad = 3 + 9 / 2
    // * 2 - 10 = 1, so -233 pads 0 left and 1 right while -234 pads 1 left and 0 right.
    Sides sides(const Mat& bottom) const {
        const int extent_w = dilation_w * (kernel_w - 1) + 1;
        const int extent_h = dilation_h * (kernel_h - 1) + 1;
        Sides s{pad_left, pad_right, pad_top, pad_bottom};
        if (pad_left == -233 || pad_left == -234) {
            const int wpad =
                std::max(0, extent_w + (bottom.w - 1) / stride_w * stride_w - bottom.w);
            const int hpad =
                std::max(0, extent_h + (bottom.h - 1) / stride_h * stride_h - bottom.h);
            const bool upper = pad_left == -233;
            s.left = upper ? wpad / 2 : wpad - wpad / 2;
            s.right = wpad - s.left;
            s.top = upper ? hpad / 2 : hpad - hpad / 2;
            s.bottom = hpad - s.top;
        }
        return s;
    }

    int pad(const Mat& bottom, Mat& bordered) const {
        const Sides s = sides(bottom);
        const int left = s.left, right = s.right, top = s.top, bottom_pad = s.bottom;
        // A -233 or -234 given on any side other than left is never resolved and stays negative,
        // so it is refused here.
        if (left < 0 || right < 0 || top < 0 || bottom_pad < 0) {
            return -100;
        }
        if (left == 0 && right == 0 && top == 0 && bottom_pad == 0) {
            // With nothing to add, the input itself serves as the bordered map.
            bordered = bottom;
            return 0;
        }
        copy_make_border(bottom, bordered, top, bottom_pad, left, right, BORDER_CONSTANT,
                         pad_value);
        // A border copy that could not be made shows up as an empty result.
        return bordered.empty() ? -100 : 0;
    }

    // Example: bordered width 12, kernel 3, dilation 2, stride 2 gives extent 5 and outw = (12 -
    // 5) / 2 + 1 = 4; false when the dilated window is larger than the map.
    bool out_size(const Mat& bordered, int& outw, int& outh) const {
        const int extent_w = dilation_w * (kernel_w - 1) + 1;
        const int extent_h = dilation_h * (kernel_h - 1) + 1;
        if (bordered.w < extent_w || bordered.h < extent_h) {
            return false;
        }
        outw = (bordered.w - extent_w) / stride_w + 1;
        outh = (bordered.h - extent_h) / stride_h + 1;
        return true;
    }

    int load_weights(ModelBin& mb, Mat& weight_data, Mat& bias_data) const {
        // Weights and bias are read in this order, so a bias stored in the file is only consumed
        // when bias_term is set; otherwise bias_data stays empty and the run paths pass a null
        // bias.
        weight_data = mb.load(weight_data_size, 0);
        if (weight_data.empty()) {
            return -100;
        }
        if (bias_term) {
            bias_data = mb.load(num_output, 1);
            if (bias_data.empty()) {
                return -100;
            }
        }
        return 0;
    }
};

class Convolution : public Layer {
public:
    int load_param(const ParamDict& pd) override {
        const int ret = p_.read(pd);
        // Only ungrouped convolutions are accepted here; grouped ones belong to
        // ConvolutionDepthWise.
        return ret != 0 || p_.group != 1 ? -1 : 0;
    }

    int load_model(ModelBin& mb) override {
        const int ret = p_.load_weights(mb, weight_data_, bias_data_);
        if (ret != 0) {
            return ret;
        }
        // Each packed row holds all input channels times taps for one output, matching the im2col
        // patch order.
        packed_ =
            kernels::pack_weights(weight_data_, p_.num_output, p_.weight_data_size / p_.num_output);
        // 3x3 stride-1 kernels over enough channels pay for the tile transforms.
        // Measured on the detector's nets: from ten input channels on Winograd
        // wins even on maps of a few tiles, while the three-channel first
        // layers are faster as one plain product.
        use_winograd_ = p_.kernel_w == 3 && p_.kernel_h == 3 && p_.stride_w == 1 &&
                        p_.stride_h == 1 && p_.dilation_w == 1 && p_.dilation_h == 1 &&
                        p_.in_channels() >= 10 && p_.num_output >= 16;
        if (use_winograd_) {
            winograd_ = kernels::winograd43_transform_weights(weight_data_, p_.num_output,
                                                              p_.in_channels());
        }
        // A gray picture fed as equal colour planes needs only one plane's
        // products: with the weights of all input channels summed per tap, a
        // first layer does a third of its work.
        const int channels = p_.in_channels();
        // The summed weights exist only for 2 to 4 input channels without Winograd, and are used
        // only when run finds every input plane equal, because then the sum over channels of w
        // times x equals the summed w times the shared x.
        if (!use_winograd_ && channels > 1 && channels <= 4) {
            // Weight layout is output, then input channel, then tap; e.g. a 3x3 kernel over 3
            // channels gives 9 taps and 27 weights per output.
            const int taps = p_.weight_data_size / p_.num_output / channels;
            std::vector<float> summed(static_cast<size_t>(p_.num_output) * taps, 0.f);
            const float* w = weight_data_;
            for (int oc = 0; oc < p_.num_output; oc++) {
                for (int ic = 0; ic < channels; ic++) {
                    for (int t = 0; t < taps; t++) {
                        summed[static_cast<size_t>(oc) * taps + t] +=
                            w[(static_cast<size_t>(oc) * channels + ic) * taps + t];
                    }
                }
            }
            packed_equal_planes_ = kernels::pack_weights(summed.data(), p_.num_output, taps);
        }
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option& /*opt*/) const override {
        return run(bottom, top, nullptr);
    }

    // The PReLU is applied inside the gemm or Winograd pass; a single shared slope is copied out
    // to one value per output channel because the kernels read one per channel.
    int forward_with_prelu(const Mat& bottom, Mat& top, const Mat& slopes,
                           const Option& /*opt*/) const override {
        // A layer with its own activation would apply it before the PReLU.
        if (p_.activation_type != 0 || slopes.empty() ||
            (slopes.w != 1 && slopes.w != p_.num_output)) {
            return -100;
        }
        if (slopes.w == p_.num_output) {
            return run(bottom, top, static_cast<const float*>(slopes));
        }
        const std::vector<float> shared(static_cast<size_t>(p_.num_output),
                                        static_cast<const float*>(slopes)[0]);
        return run(bottom, top, shared.data());
    }

private:
    // The input must be 3-D with exactly in_channels() planes. When slopes are present,
    // activation_type is 0 because forward_with_prelu checks it, so the final apply_activation
    // does nothing and the PReLU is the last step.
    int run(const Mat& bottom, Mat& top, const float* slopes) const {
        if (weight_data_.empty() || bottom.dims != 3 || bottom.c != p_.in_channels()) {
            return -100;
        }
        Mat bordered;
        int outw = 0, outh = 0;
        if (p_.pad(bottom, bordered) != 0 || !p_.out_size(bordered, outw, outh)) {
            return -100;
        }
        top.create(outw, outh, p_.num_output);
        if (top.empty()) {
            return -100;
        }
        const kernels::ConvGeometry g{p_.kernel_w,   p_.kernel_h, p_.dilation_w,
                                      p_.dilation_h, p_.stride_w, p_.stride_h};
        const float* bias = p_.bias_term ? static_cast<const float*>(bias_data_) : nullptr;
        if (use_winograd_) {
            kernels::convolution_winograd43(bordered, top, winograd_, bias, slopes);
        } else if (!packed_equal_planes_.data.empty() && planes_equal(bordered)) {
            // The kernel reads only the first plane for weights of one channel.
            kernels::convolution_gemm(bordered, top, packed_equal_planes_, bias, g, slopes);
        } else {
            kernels::convolution_gemm(bordered, top, packed_, bias, g, slopes);
        }
        apply_activation(top, p_.activation_type, p_.activation_params);
        return 0;
    }

    // Compares each plane bytewise with plane 0 over w*h floats, so +0 and -0 count as different.
    // A single plane is equal by definition.
    static bool planes_equal(const Mat& m) {
        const size_t bytes = sizeof(float) * static_cast<size_t>(m.w) * m.h;
        for (int q = 1; q < m.c; q++) {
            if (memcmp(m.channel(q).data, m.data, bytes) != 0) {
                return false;
            }
        }
        return true;
    }

    ConvParams p_;
    // Kept after packing: the Winograd and summed-weight setup read it in load_model, and run
    // treats an empty one as not loaded.
    Mat weight_data_;
    Mat bias_data_;
    kernels::PackedWeights packed_;
    // Weights summed over the input channels, for inputs whose planes are all equal.
    kernels::PackedWeights packed_equal_planes_;
    // Set once in load_model; winograd_ is only filled when this is true.
    bool use_winograd_ = false;
    kernels::Winograd43Weights winograd_;
};

// Grouped convolution; with as many groups as channels each output sees one input channel.
class ConvolutionDepthWise : public Layer {
public:
    // Any group count that divides num_output is accepted, unlike the dense layer.
    int load_param(const ParamDict& pd) override { return p_.read(pd); }

    int load_model(ModelBin& mb) override {
        const int ret = p_.load_weights(mb, weight_data_, bias_data_);
        // Stays false after a failed load, so forward_with_prelu never selects the fused path for
        // an unloaded layer.
        use_3x3_kernel_ = ret == 0 && p_.group == p_.num_output &&
                          p_.in_channels() == p_.num_output && p_.kernel_w == 3 &&
                          p_.kernel_h == 3 && p_.dilation_w == 1 && p_.dilation_h == 1 &&
                          p_.stride_w == p_.stride_h && (p_.stride_w == 1 || p_.stride_w == 2);
        return ret;
    }

    int forward(const Mat& bottom, Mat& top, const Option& /*opt*/) const override {
        return run(bottom, top, nullptr);
    }

    int forward_with_prelu(const Mat& bottom, Mat& top, const Mat& slopes,
                           const Option& /*opt*/) const override {
        // Only the channel-per-group 3x3 kernel applies a PReLU on the way out.
        if (!use_3x3_kernel_ || p_.activation_type != 0 || slopes.empty() ||
            (slopes.w != 1 && slopes.w != p_.num_output)) {
            return -100;
        }
        if (slopes.w == p_.num_output) {
            return run(bottom, top, static_cast<const float*>(slopes));
        }
        const std::vector<float> shared(static_cast<size_t>(p_.num_output),
                                        static_cast<const float*>(slopes)[0]);
        return run(bottom, top, shared.data());
    }

private:
    int run(const Mat& bottom, Mat& top, const float* slopes) const {
        if (weight_data_.empty() || bottom.dims != 3 || bottom.c != p_.in_channels() ||
            bottom.c % p_.group != 0) {
            return -100;
        }
        // The 3x3 kernel takes its padding as offsets and a fill value instead of a bordered copy.
        if (use_3x3_kernel_) {
            return run_3x3(bottom, top, slopes);
        }
        Mat bordered;
        int outw = 0, outh = 0;
        if (p_.pad(bottom, bordered) != 0 || !p_.out_size(bordered, outw, outh)) {
            return -100;
        }
        top.create(outw, outh, p_.num_output);
        if (top.empty()) {
            return -100;
        }
        // Example: 2 groups, 4 inputs, 6 outputs give 2 inputs and 3 outputs per group; output 4
        // is in group 1, reads input channels 2 and 3, and takes its weights from offset (4 * 2 +
        // iq) * taps.
        const int in_per_group = bottom.c / p_.group;
        const int out_per_group = p_.num_output / p_.group;
        const int taps = p_.kernel_w * p_.kernel_h;
        const float* weights = weight_data_;
        const float* bias = p_.bias_term ? static_cast<const float*>(bias_data_) : nullptr;
        for (int g = 0; g < p_.group; g++) {
            for (int oq = 0; oq < out_per_group; oq++) {
                const int oc = g * out_per_group + oq;
                Mat out = top.channel(oc);
                for (int oy = 0; oy < outh; oy++) {
                    float* outptr = out.row(oy);
                    for (int ox = 0; ox < outw; ox++) {
                        float sum = bias ? bias[oc] : 0.f;
                        for (int iq = 0; iq < in_per_group; iq++) {
                            const Mat in = bordered.channel(g * in_per_group + iq);
                            const float* kptr =
                                weights + (static_cast<size_t>(oc) * in_per_group + iq) * taps;
                            for (int ky = 0; ky < p_.kernel_h; ky++) {
                                // out_size ensures the last row, (outh - 1) * stride_h + (kernel_h
                                // - 1) * dilation_h, lies inside the bordered map; the same holds
                                // for columns.
                                const float* row = in.row(oy * p_.stride_h + ky * p_.dilation_h);
                                for (int kx = 0; kx < p_.kernel_w; kx++) {
                                    sum += row[ox * p_.stride_w + kx * p_.dilation_w] *
                                           kptr[ky * p_.kernel_w + kx];
                                }
                            }
                        }
                        outptr[ox] = sum;
                    }
                }
            }
        }
        // On this path slopes is always null, since forward_with_prelu refuses layers without the
        // 3x3 kernel.
        apply_activation(top, p_.activation_type, p_.activation_params);
        return 0;
    }

    // One input and one output channel per group, a 3x3 window, stride 1 or 2.
    int run_3x3(const Mat& bottom, Mat& top, const float* slopes) const {
        // Sizes are worked out here because no bordered copy is made. Example: width 7 with -233
        // and stride 2 gives wpad 2, left 1 and right 1, bw 9 and outw (9 - 3) / 2 + 1 = 4.
        const ConvParams::Sides s = p_.sides(bottom);
        if (s.left < 0 || s.right < 0 || s.top < 0 || s.bottom < 0) {
            return -100;
        }
        // Worked in long long so that a width plus two large pads cannot overflow int.
        const long long bw = static_cast<long long>(bottom.w) + s.left + s.right;
        const long long bh = static_cast<long long>(bottom.h) + s.top + s.bottom;
        if (bw < 3 || bh < 3) {
            return -100;
        }
        const int outw = static_cast<int>((bw - 3) / p_.stride_w + 1);
        const int outh = static_cast<int>((bh - 3) / p_.stride_h + 1);
        top.create(outw, outh, p_.num_output);
        if (top.empty()) {
            return -100;
        }
        kernels::DepthwiseEpilogue epilogue;
        epilogue.bias = p_.bias_term ? static_cast<const float*>(bias_data_) : nullptr;
        epilogue.slopes = slopes;
        // ReLU and leaky ReLU go out with the sums; other activations run after.
        std::vector<float> leaky;
        bool activation_done = true;
        // Leaky ReLU is expressed as a per-channel slope equal to its parameter, 0 when none is
        // given. The leaky vector lives in this scope so that its pointer stays valid through the
        // kernel call. A PReLU never meets an activation here, because forward_with_prelu requires
        // activation_type 0.
        if (p_.activation_type == 1) {
            epilogue.relu = true;
        } else if (p_.activation_type == 2 && !slopes) {
            const float slope = p_.activation_params.w > 0
                                    ? static_cast<const float*>(p_.activation_params)[0]
                                    : 0.f;
            leaky.assign(static_cast<size_t>(p_.num_output), slope);
            epilogue.slopes = leaky.data();
        } else if (p_.activation_type != 0) {
            activation_done = false;
        }
        kernels::depthwise_conv3x3(bottom, top, weight_data_, p_.stride_w,
                                   kernels::DepthwisePadding{s.left, s.top, p_.pad_value},
                                   epilogue);
        if (!activation_done) {
            apply_activation(top, p_.activation_type, p_.activation_params);
        }
        return 0;
    }

    ConvParams p_;
    Mat weight_data_;
    Mat bias_data_;
    bool use_3x3_kernel_ = false;
};

} // namespace

// Codes: 1 ReLU, 2 leaky ReLU with slope p0, 3 clip to [p0, p1] with no upper limit when p1 is
// absent, 4 sigmoid, 5 v times tanh of log(1 + e^v), 6 a piecewise quadratic; any other code
// leaves m unchanged.
void apply_activation(Mat& m, int activation_type, const Mat& activation_params) {
    if (activation_type == 0) {
        return;
    }
    // Index i is read only when activation_params holds more than i values; otherwise def is used.
    auto param = [&](int i, float def) {
        return activation_params.w > i ? static_cast<const float*>(activation_params)[i] : def;
    };
    const float p0 = param(0, 0.f);
    const float p1 = param(1, 0.f);
    const float clip_max = param(1, FLT_MAX);
    // Each channel is processed as w*h values starting at that channel's pointer.
    const size_t size = static_cast<size_t>(m.w) * m.h;
    // One loop per kind, with nothing else in it, so that the compiler turns
    // the common ones into vector code.
    auto each = [&](auto fn) {
        for (int q = 0; q < m.c; q++) {
            float* __restrict ptr = m.channel(q);
            for (size_t i = 0; i < size; i++) {
                ptr[i] = fn(ptr[i]);
            }
        }
    };
    switch (activation_type) {
    case 1:
        each([](float v) { return std::max(v, 0.f); });
        break;
    case 2:
        each([p0](float v) { return v < 0.f ? v * p0 : v; });
        break;
    case 3:
        each([p0, clip_max](float v) { return std::min(std::max(v, p0), clip_max); });
        break;
    case 4:
        each([](float v) { return 1.f / (1.f + std::exp(-v)); });
        break;
    case 5:
        each([](float v) { return v * std::tanh(std::log(std::exp(v) + 1.f)); });
        break;
    case 6: {
        // Example: p0 = 1/6 and p1 = 0.5 give lower -3 and upper 3, so v = 1 becomes 1 * (1/6 +
        // 0.5), about 0.667, while values below -3 become 0 and values above 3 pass unchanged.
        const float lower = -p1 / p0;
        const float upper = 1.f / p0 + lower;
        each([=](float v) { return v < lower ? 0.f : (v > upper ? v : v * (v * p0 + p1)); });
        break;
    }
    default:
        break;
    }
}

std::unique_ptr<Layer> create_convolution() {
    return std::make_unique<Convolution>();
}

std::unique_ptr<Layer> create_convolution_depthwise() {
    return std::make_unique<ConvolutionDepthWise>();
}

} // namespace ncnn::layers
