#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/ncnn/layer.h"
#include "platform/ncnn/mat.h"
#include "platform/ncnn/option.h"

namespace ncnn {

struct Blob {
    std::string name;
    int producer = -1;
    int consumer = -1;
};

class Extractor;

// A network read from ncnn's text parameter format and binary weight format.
class Net {
public:
    Net();
    virtual ~Net();
    Net(const Net&) = delete;
    Net& operator=(const Net&) = delete;

    // Structure from a file or from NUL-terminated text: 0, or -1 when it cannot be parsed.
    int load_param(const char* protopath);
    int load_param_mem(const char* mem);

    // Weights from a file: 0 or -1. The file is read into memory the network keeps.
    int load_model(const char* modelpath);
    // Weights from memory: the number of bytes the layers took, or -1 when the
    // structure is missing or the weights do not hold what the layers need.
    // Float32 weights are used in place, so the memory must outlive the network.
    // The unbounded form trusts the buffer to be long enough, as ncnn does.
    int load_model(const unsigned char* mem);
    int load_model(const unsigned char* mem, size_t size);

    // Releases layers, blobs and weights.
    virtual void clear();

    Extractor create_extractor() const;

    const std::vector<Blob>& blobs() const { return blobs_; }
    const std::vector<std::unique_ptr<Layer>>& layers() const { return layers_; }
    int find_blob_index_by_name(const std::string& name) const;

    Option opt;

private:
    friend class Extractor;
    // Runs the layers the layer needs, then the layer: 0 or a negative code.
    int forward_layer(int layer_index, std::vector<Mat>& blob_mats, std::vector<char>& visiting,
                      const Option& opt) const;
    // The layer before a PReLU that can apply the PReLU's slopes as it runs, or -1.
    int fusable_prelu_producer(int layer_index, const std::vector<Mat>& blob_mats,
                               const std::vector<char>& visiting) const;
    // Runs one layer whose inputs are all there: 0 or a negative code.
    int run_layer(int layer_index, std::vector<Mat>& blob_mats, const Option& opt) const;

    std::vector<Blob> blobs_;
    std::vector<std::unique_ptr<Layer>> layers_;
    std::vector<unsigned char> file_weights_;
};

// One run of a network: inputs are set by blob name and outputs computed on demand.
class Extractor {
public:
    void set_light_mode(bool enable) { opt_.lightmode = enable; }
    void set_num_threads(int num_threads) { opt_.num_threads = num_threads; }

    // 0, or -1 for a blob name the network does not have.
    int input(const char* blob_name, const Mat& in);
    // 0; -1 for an unknown blob name (feat left empty); -100 when a layer fails.
    int extract(const char* blob_name, Mat& feat);

private:
    friend class Net;
    explicit Extractor(const Net* net);

    const Net* net_;
    std::vector<Mat> blob_mats_;
    Option opt_;
};

} // namespace ncnn
