/*
 * Default forward behaviour for the base layer, and the factory that builds a layer by type name
 * and records that name on it.
 */
#include "platform/ncnn/layer.h"

#include "platform/ncnn/layer/layer_types.h"

namespace ncnn {

int Layer::forward(const std::vector<Mat>& bottom_blobs, std::vector<Mat>& top_blobs,
                   const Option& opt) const {
    // Other blob counts get -100, as does the single-blob default below.
    if (bottom_blobs.size() != 1 || top_blobs.size() != 1) {
        return -100;
    }
    return forward(bottom_blobs[0], top_blobs[0], opt);
}

int Layer::forward(const Mat& /*bottom_blob*/, Mat& /*top_blob*/, const Option& /*opt*/) const {
    return -100;
}

std::unique_ptr<Layer> create_layer(const std::string& type) {
    std::unique_ptr<Layer> layer = layers::create(type);
    if (layer) {
        layer->type = type;
    }
    return layer;
}

} // namespace ncnn
