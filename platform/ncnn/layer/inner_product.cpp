#include <cstring>

#include "platform/ncnn/gemm.h"
#include "platform/ncnn/layer/layer_types.h"
#include "platform/ncnn/matvec_kernels.h"

namespace ncnn::layers {

namespace {

// A fully connected layer. A two-dimensional input whose rows have exactly
// num_input values is taken as a batch of rows; anything else is flattened.
class InnerProduct : public Layer {
public:
    int load_param(const ParamDict& pd) override {
        num_output_ = pd.get(0, 0);
        bias_term_ = pd.get(1, 0);
        weight_data_size_ = pd.get(2, 0);
        activation_type_ = pd.get(9, 0);
        activation_params_ = pd.get(10, Mat());
        if (pd.get(8, 0) != 0 || num_output_ <= 0 || weight_data_size_ <= 0 ||
            weight_data_size_ % num_output_ != 0) {
            return -1;
        }
        num_input_ = weight_data_size_ / num_output_;
        return 0;
    }

    int load_model(ModelBin& mb) override {
        weight_data_ = mb.load(weight_data_size_, 0);
        if (weight_data_.empty()) {
            return -100;
        }
        if (bias_term_) {
            bias_data_ = mb.load(num_output_, 1);
            if (bias_data_.empty()) {
                return -100;
            }
        }
        // Mostly-zero weights (a resampling matrix) are kept as their
        // non-zero values; the dense product then reads the weights as loaded.
        sparse_ = kernels::pack_sparse(weight_data_, num_output_, num_input_, sparse_rows_);
        if (!sparse_) {
            packed_ = kernels::pack_matvec(weight_data_, num_output_, num_input_);
        }
        return 0;
    }

    int forward(const Mat& bottom, Mat& top, const Option& /*opt*/) const override {
        if (weight_data_.empty() || bottom.empty()) {
            return -100;
        }
        const float* bias = bias_term_ ? static_cast<const float*>(bias_data_) : nullptr;
        if (bottom.dims == 2 && bottom.w == num_input_ && bottom.h > 1) {
            top.create(num_output_, bottom.h);
            if (top.empty()) {
                return -100;
            }
            for (int y = 0; y < bottom.h; y++) {
                product(bottom.row(y), bias, top.row(y));
            }
        } else {
            const Mat flat = bottom.reshape(bottom.w * bottom.h * bottom.c);
            if (flat.empty() || flat.w != num_input_) {
                return -100;
            }
            top.create(num_output_);
            if (top.empty()) {
                return -100;
            }
            product(flat, bias, top);
        }
        apply_activation(top, activation_type_, activation_params_);
        return 0;
    }

private:
    void product(const float* in, const float* bias, float* out) const {
        if (!sparse_) {
            kernels::matvec(packed_, in, bias, out);
        } else if (kernels::all_finite(in, num_input_)) {
            kernels::sparse_matvec(sparse_rows_, in, bias, out);
        } else {
            kernels::inner_product(in, weight_data_, bias, out, num_output_, num_input_);
        }
    }

    int num_output_ = 0;
    int num_input_ = 0;
    int bias_term_ = 0;
    int weight_data_size_ = 0;
    int activation_type_ = 0;
    Mat activation_params_;
    Mat weight_data_;
    Mat bias_data_;
    // The weights again, in panels for a streamed read, or their non-zero
    // values alone when nearly all are zero.
    kernels::MatVecWeights packed_;
    bool sparse_ = false;
    kernels::SparseRows sparse_rows_;
};

} // namespace

std::unique_ptr<Layer> create_inner_product() {
    return std::make_unique<InnerProduct>();
}

} // namespace ncnn::layers
