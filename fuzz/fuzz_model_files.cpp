// Model files of the face libraries. The first byte picks the path: an
// enciphered file is deciphered with the build's key and its text parsed as a
// network structure, as the loader does; a plain network (structure text, a
// zero byte, weights) is loaded and every blob computed from a small input.
#include "fuzz/fuzz_support.h"
#include "libs/model_loader/encrypted_net.h"
#include "libs/model_loader/model_file.h"
#include "platform/ncnn/net.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every blob from one run: the extractor keeps what it computed, so a large
// but valid network (a padding of thousands) costs one pass, not one per blob.
void RunEveryBlob(const ncnn::Net& net, const ncnn::Mat& in) {
    ncnn::Extractor ex = net.create_extractor();
    ex.set_light_mode(false);
    ex.set_num_threads(1);
    ex.input("data", in);
    for (const ncnn::Blob& blob : net.blobs()) {
        ncnn::Mat out;
        ex.extract(blob.name.c_str(), out);
    }
}

// True when a parameter value makes a network valid but slow to run: a
// padding or size in the thousands is accepted and runs for many seconds
// under the sanitizers, while the interesting refusals lie at the edges of
// int. Such networks are still parsed and loaded, only not run.
bool HasSlowSizes(const std::string& text) {
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '=' && text[i] != ',') {
            continue;
        }
        const long long v = std::strtoll(text.c_str() + i + 1, nullptr, 10);
        const long long magnitude = v < 0 ? -v : v;
        if (magnitude >= 256 && magnitude < (1LL << 20)) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t mode = data[0];
    data++;
    size--;
    if (mode & 1) {
        size_t length = 0;
        const auto plain = xxtea_decrypt(data, size, model_file_key(), length);
        if (plain) {
            ncnn::Net net;
            net.load_param_mem(reinterpret_cast<const char*>(plain.get()));
        }
        return 0;
    }
    const uint8_t* split = static_cast<const uint8_t*>(memchr(data, 0, size));
    const size_t text_size = split ? static_cast<size_t>(split - data) : size;
    const std::string text(reinterpret_cast<const char*>(data), text_size);
    // The weights are copied to a buffer of their own exact size, so that any
    // read past them is seen.
    std::vector<unsigned char> weights(split ? data + text_size + 1 : data + size, data + size);
    ncnn::Net net;
    if (net.load_param_mem(text.c_str()) != 0) {
        return 0;
    }
    if (net.load_model(weights.data(), weights.size()) < 0 || HasSlowSizes(text)) {
        return 0;
    }
    // Two input shapes: the one the seeds are made for and a thin one.
    ncnn::Mat in(8, 8, 3);
    in.fill(0.5f);
    RunEveryBlob(net, in);
    ncnn::Mat thin(1 + (mode >> 4), 1, 1 + ((mode >> 1) & 3));
    thin.fill(-1.f);
    RunEveryBlob(net, thin);
    return 0;
}
