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
