#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ncnn/mat.h"
#include "platform/ncnn/model_bin.h"
#include "platform/ncnn/option.h"
#include "platform/ncnn/param_dict.h"

namespace ncnn {

// One operator of a network. A layer reads its parameters and weights once and
// is then run any number of times; forward never changes the layer, so one
// loaded network serves several extractors.
class Layer {
public:
    virtual ~Layer() = default;

    virtual int load_param(const ParamDict& /*pd*/) { return 0; }
    virtual int load_model(ModelBin& /*mb*/) { return 0; }

    // Multi-blob form; the default hands a single blob to the single-blob form.
    virtual int forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
                        const Option& opt) const;
    virtual int forward(const Mat& bottom_blob, Mat& top_blob, const Option& opt) const;
    // Element-wise layers may work on their input's memory when nothing else holds it.
    virtual int forward_inplace(Mat& /*bottom_top_blob*/, const Option& /*opt*/) const {
        return -100;
    }
    // A PReLU layer's slopes, so that the layer before it can apply them while
    // its outputs are still in cache; null for every other layer.
    virtual const Mat* prelu_slopes() const { return nullptr; }
    // forward followed by PReLU with `slopes` (one, or one per output channel),
    // for layers that can do both in one pass; -100 when this layer cannot,
    // and the two then run one after the other.
    virtual int forward_with_prelu(const Mat& /*bottom_blob*/, Mat& /*top_blob*/,
                                   const Mat& /*slopes*/, const Option& /*opt*/) const {
        return -100;
    }

    bool one_blob_only = true;
    bool support_inplace = false;
    std::string type;
    std::string name;
    std::vector<int> bottoms;
    std::vector<int> tops;
};

// The layer registered under a type name, or null for an unknown type.
std::unique_ptr<Layer> create_layer(const std::string& type);

} // namespace ncnn
