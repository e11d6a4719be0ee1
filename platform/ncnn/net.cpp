/*
 * Builds a graph from ncnn's text parameter format, fills its layers' weights from the binary
 * format, and computes requested blobs on demand. load_param_mem tokenises the text, creates each
 * layer through create_layer, numbers blobs in order of first mention, and records for each blob
 * the layer that produces it and the last layer that reads it. load_model must follow it and hands
 * one ModelBin to every layer in file order. An Extractor keeps one Mat per blob; extract walks
 * back from the wanted blob's producer through forward_layer, which runs missing producers first,
 * fuses a layer with a following PReLU where it can, and lets run_layer work in place when nothing
 * else holds or later reads a blob.
 */
#include "platform/ncnn/net.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace ncnn {

namespace {

// The first token of every parameter text must equal this; anything else is refused before any
// layer is made.
constexpr int kParamMagic = 7767517;

// Splits the text format into whitespace-separated tokens, the way ncnn's
// scanf-based reader sees it.
class Tokens {
public:
    explicit Tokens(const char* text) : p_(text) {}

    // Skips leading whitespace, then takes the run of non-space characters, returning false only
    // when the text ends first; the view points into the caller's text, which must outlive the
    // token.
    bool next(std::string_view& token) {
        while (*p_ && std::isspace(static_cast<unsigned char>(*p_))) {
            p_++;
        }
        if (!*p_) {
            return false;
        }
        const char* start = p_;
        while (*p_ && !std::isspace(static_cast<unsigned char>(*p_))) {
            p_++;
        }
        token = std::string_view(start, static_cast<size_t>(p_ - start));
        return true;
    }

    // True when the next token is a parameter ("id=value").
    bool next_is_param() const {
        // Looks ahead without moving p_: an optional minus, at least one digit, then '='. A layer
        // type or a name fails at its first character, which is how one layer's parameters end
        // where the next layer's line begins, while "-23301=..." passes as an array parameter.
        const char* q = p_;
        while (*q && std::isspace(static_cast<unsigned char>(*q))) {
            q++;
        }
        if (*q == '-') {
            q++;
        }
        if (!std::isdigit(static_cast<unsigned char>(*q))) {
            return false;
        }
        while (std::isdigit(static_cast<unsigned char>(*q))) {
            q++;
        }
        return *q == '=';
    }

private:
    const char* p_;
};

// Accepts an optional minus and decimal digits only, with no plus sign and at most ten characters;
// "-12" gives -12, while "", "-" and "1a" give false and leave out unchanged.
bool to_int(std::string_view s, int& out) {
    if (s.empty() || s.size() > 10) {
        return false;
    }
    long long v = 0;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '-') {
        negative = true;
        i = 1;
    }
    if (i == s.size()) {
        return false;
    }
    for (; i < s.size(); i++) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
            return false;
        }
        v = v * 10 + (s[i] - '0');
    }
    out = static_cast<int>(negative ? -v : v);
    return true;
}

// Reads the whole file as bytes; false when it cannot be opened or a read error occurs, and an
// empty file gives true with out empty.
bool read_file(const char* path, std::vector<unsigned char>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

Net::Net() = default;

Net::~Net() = default;

void Net::clear() {
    blobs_.clear();
    layers_.clear();
    // Layers are released before the file buffer because their float32 weights may point into
    // file_weights_, whose memory shrink_to_fit then actually gives back.
    file_weights_.clear();
    file_weights_.shrink_to_fit();
}

// Linear search that returns the first blob of that name, or -1, so a top name that repeats
// resolves to its first blob.
int Net::find_blob_index_by_name(const std::string& name) const {
    for (size_t i = 0; i < blobs_.size(); i++) {
        if (blobs_[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Net::load_param(const char* protopath) {
    std::vector<unsigned char> text;
    if (!protopath || !read_file(protopath, text)) {
        fprintf(stderr, "fopen %s failed\n", protopath ? protopath : "(null)");
        return -1;
    }
    // The NUL makes the bytes a C string, which load_param_mem and its strlen checks need.
    text.push_back(0);
    return load_param_mem(reinterpret_cast<const char*>(text.data()));
}

int Net::load_param_mem(const char* mem) {
    // Clears first, so a failed parse never leaves a mix of an old and a new graph.
    clear();
    if (!mem) {
        return -1;
    }
    Tokens tokens(mem);
    std::string_view token;
    int magic = 0;
    if (!tokens.next(token) || !to_int(token, magic) || magic != kParamMagic) {
        fprintf(stderr, "param is too old or not a network, please regenerate\n");
        return -1;
    }
    int layer_count = 0;
    int blob_count = 0;
    if (!tokens.next(token) || !to_int(token, layer_count) || !tokens.next(token) ||
        !to_int(token, blob_count) || layer_count <= 0 || blob_count <= 0 ||
        static_cast<size_t>(layer_count) > strlen(mem) ||
        static_cast<size_t>(blob_count) > strlen(mem)) {
        // Every layer and blob takes at least one character of the text.
        fprintf(stderr, "invalid layer_count or blob_count\n");
        return -1;
    }
    // Blob slots are made up front and filled in order of first mention; slots the text never
    // names keep an empty name and no producer.
    blobs_.resize(static_cast<size_t>(blob_count));
    layers_.reserve(static_cast<size_t>(layer_count));
    // Maps a name to the first blob bearing it, for resolving bottoms.
    std::unordered_map<std::string, int> blob_by_name;
    int blob_index = 0;
    // Every error from here on empties the network through clear(), so callers see a whole graph
    // or none.
    auto fail = [this](const char* what, std::string_view name) {
        fprintf(stderr, "%s %.*s\n", what, static_cast<int>(name.size()), name.data());
        clear();
        return -1;
    };
    for (int i = 0; i < layer_count; i++) {
        std::string_view type, name, nb, nt;
        int bottom_count = 0;
        int top_count = 0;
        // A layer line is its type, name, bottom count and top count, then the bottom and top
        // names, then id=value parameters.
        if (!tokens.next(type) || !tokens.next(name) || !tokens.next(nb) || !tokens.next(nt) ||
            !to_int(nb, bottom_count) || !to_int(nt, top_count) || bottom_count < 0 ||
            top_count < 0 || bottom_count > blob_count || top_count > blob_count) {
            return fail("malformed layer line near", type);
        }
        std::unique_ptr<Layer> layer = create_layer(std::string(type));
        if (!layer) {
            return fail("layer not exists or registered:", type);
        }
        layer->name = std::string(name);
        for (int j = 0; j < bottom_count; j++) {
            std::string_view bottom;
            if (!tokens.next(bottom)) {
                return fail("missing bottom blob of layer", name);
            }
            const std::string key(bottom);
            auto it = blob_by_name.find(key);
            int index;
            // A bottom that no earlier layer produced becomes a new blob with producer -1; only
            // Extractor::input can fill it, and extracting it otherwise gives -100.
            if (it == blob_by_name.end()) {
                if (blob_index >= blob_count) {
                    return fail("more blobs than declared at layer", name);
                }
                index = blob_index++;
                blobs_[index].name = key;
                blob_by_name.emplace(key, index);
            } else {
                index = it->second;
            }
            // Overwritten by each later reader, so consumer ends as the last layer in file order
            // that lists this blob as a bottom.
            blobs_[index].consumer = i;
            layer->bottoms.push_back(index);
        }
        for (int j = 0; j < top_count; j++) {
            std::string_view top;
            if (!tokens.next(top)) {
                return fail("missing top blob of layer", name);
            }
            if (blob_index >= blob_count) {
                return fail("more blobs than declared at layer", name);
            }
            // Each top opens a new blob even when its name repeats; emplace keeps the earlier
            // mapping, so later bottoms of that name read the first one.
            const int index = blob_index++;
            blobs_[index].name = std::string(top);
            blobs_[index].producer = i;
            blob_by_name.emplace(blobs_[index].name, index);
            layer->tops.push_back(index);
        }
        ParamDict pd;
        // Parameters run until the next token is not of the form id=value; an id given twice keeps
        // its last value, since each set replaces the slot.
        while (tokens.next_is_param()) {
            std::string_view param;
            tokens.next(param);
            if (!pd.parse(std::string(param).c_str())) {
                return fail("malformed parameter of layer", name);
            }
        }
        if (layer->load_param(pd) != 0) {
            return fail("layer load_param failed:", name);
        }
        if (layer->one_blob_only && type != "Input" && (bottom_count != 1 || top_count != 1)) {
            return fail("layer takes one blob in and one out:", name);
        }
        layers_.push_back(std::move(layer));
    }
    return 0;
}

int Net::load_model(const char* modelpath) {
    std::vector<unsigned char> weights;
    if (!modelpath || !read_file(modelpath, weights)) {
        fprintf(stderr, "fopen %s failed\n", modelpath ? modelpath : "(null)");
        return -1;
    }
    // The bytes move into file_weights_ only after every layer took its weights; moving a vector
    // keeps its buffer, so float32 weights that refer into it stay valid.
    const int consumed = load_model(weights.data(), weights.size());
    if (consumed < 0) {
        return -1;
    }
    file_weights_ = std::move(weights);
    return 0;
}

int Net::load_model(const unsigned char* mem) {
    // Half of size_t's range makes the bound so large that ModelBin::take's length check cannot
    // trip.
    return load_model(mem, static_cast<size_t>(-1) / 2);
}

int Net::load_model(const unsigned char* mem, size_t size) {
    // load_param must have succeeded first, since the layers decide how much each one reads.
    if (layers_.empty()) {
        fprintf(stderr, "network graph not ready\n");
        return -1;
    }
    if (!mem) {
        return -1;
    }
    ModelBin mb(mem, size);
    // All layers read from one ModelBin in file order, each starting where the previous stopped,
    // so the weight blocks must follow the layer order.
    for (size_t i = 0; i < layers_.size(); i++) {
        if (layers_[i]->load_model(mb) != 0) {
            // Half-loaded weights would give garbage; the network is dropped instead.
            fprintf(stderr, "layer load_model %zu %s failed\n", i, layers_[i]->name.c_str());
            clear();
            return -1;
        }
    }
    return static_cast<int>(mb.consumed());
}

Extractor Net::create_extractor() const {
    // The extractor keeps a pointer to this network, which must outlive it.
    return Extractor(this);
}

int Net::fusable_prelu_producer(int layer_index, const std::vector<Mat>& blob_mats,
                                const std::vector<char>& visiting) const {
    // A PReLU whose input is not there yet and is wanted by nobody else: when
    // the layer producing it can apply the slopes as it writes its outputs,
    // one pass over the data replaces two. The intermediate blob is never
    // stored, so asking for it later computes it on its own, unchanged.
    const Layer& layer = *layers_[layer_index];
    // Only a layer with slopes and exactly one bottom and one top qualifies.
    if (!layer.prelu_slopes() || layer.bottoms.size() != 1 || layer.tops.size() != 1) {
        return -1;
    }
    const int middle = layer.bottoms[0];
    const int producer = blobs_[middle].producer;
    // The middle blob must be unset and have a producer, this layer must be its last reader, and
    // the producer must not be marked in visiting.
    if (blob_mats[middle].dims != 0 || producer < 0 || blobs_[middle].consumer != layer_index ||
        visiting[producer]) {
        return -1;
    }
    const Layer& first = *layers_[producer];
    // The producer must take one blob and give one, as forward_with_prelu reads one input and
    // writes one output.
    if (first.bottoms.size() != 1 || first.tops.size() != 1) {
        return -1;
    }
    return producer;
}

int Net::run_layer(int layer_index, std::vector<Mat>& blob_mats, const Option& run_opt) const {
    const Layer& layer = *layers_[layer_index];
    if (layer.bottoms.empty()) {
        // An input layer produces nothing by itself: its blob must have been set.
        for (int top : layer.tops) {
            if (blob_mats[top].dims == 0) {
                // -100 is the code for any blob that is needed but cannot be had.
                return -100;
            }
        }
        return 0;
    }
    if (layer.support_inplace && layer.bottoms.size() == 1 && layer.tops.size() == 1) {
        // When this layer is the blob's only consumer and nobody else holds it,
        // work in its memory. The blob is then gone; asking for it again later
        // computes it anew.
        Mat& held = blob_mats[layer.bottoms[0]];
        // A refcount of one means blob_mats holds the only reference, so writing into it changes
        // no Mat seen elsewhere; consumer == layer_index means no later layer in file order lists
        // the blob as a bottom.
        if (held.refcount && *held.refcount == 1 && !held.empty() &&
            blobs_[layer.bottoms[0]].consumer == layer_index) {
            Mat m = std::move(held);
            const int ret = layer.forward_inplace(m, run_opt);
            if (ret != 0) {
                return ret;
            }
            blob_mats[layer.tops[0]] = std::move(m);
            return 0;
        }
    }
    // A missing bottom, such as one an earlier layer consumed in place, ends the run with -100.
    std::vector<Mat> bottom_mats;
    bottom_mats.reserve(layer.bottoms.size());
    for (int bottom : layer.bottoms) {
        if (blob_mats[bottom].dims == 0) {
            return -100;
        }
        bottom_mats.push_back(blob_mats[bottom]);
    }
    // Tops start empty; a layer that reports success but leaves one empty is treated as failed.
    std::vector<Mat> top_mats(layer.tops.size());
    const int ret = layer.forward(bottom_mats, top_mats, run_opt);
    if (ret != 0) {
        return ret;
    }
    for (size_t j = 0; j < layer.tops.size(); j++) {
        if (top_mats[j].empty()) {
            return -100;
        }
        blob_mats[layer.tops[j]] = top_mats[j];
    }
    return 0;
}

int Net::forward_layer(int layer_index, std::vector<Mat>& blob_mats, std::vector<char>& visiting,
                       const Option& run_opt) const {
    // The layers a blob needs are found depth first, on a stack of our own
    // rather than the call stack: a chain of tens of thousands of layers in a
    // damaged or hostile model file must not overflow the thread's stack.
    enum class Step { Enter, AfterFusedInput, Bottoms };
    // step records how far a layer got: Enter checks and marks it, AfterFusedInput tries the fused
    // run once the producer's input exists, and Bottoms fetches inputs one by one, resuming at
    // next_bottom after each pushed producer returns.
    struct Frame {
        int layer = 0;
        Step step = Step::Enter;
        size_t next_bottom = 0;
        int fused_producer = -1;
    };
    std::vector<Frame> stack;
    stack.push_back({layer_index});
    while (!stack.empty()) {
        // frame refers into stack and may dangle after a push_back, so every push is followed at
        // once by continue, which takes the reference afresh.
        Frame& frame = stack.back();
        const Layer& layer = *layers_[frame.layer];
        if (frame.step == Step::Enter) {
            if (visiting[frame.layer]) {
                // A cycle, or a blob consumed in place that is wanted again.
                return -100;
            }
            // Marks stay set after a layer has run, and only a held-back fused producer is
            // unmarked again below, so each extract runs any other layer at most once.
            visiting[frame.layer] = 1;
            frame.fused_producer = fusable_prelu_producer(frame.layer, blob_mats, visiting);
            frame.step = Step::AfterFusedInput;
            if (frame.fused_producer >= 0) {
                const int input = layers_[frame.fused_producer]->bottoms[0];
                // Example: for conv then prelu with conv's input unset, the prelu frame marks
                // conv, pushes the producer of conv's input, and comes back at AfterFusedInput
                // once that input exists.
                if (blob_mats[input].dims == 0) {
                    const int input_producer = blobs_[input].producer;
                    if (input_producer < 0) {
                        return -100;
                    }
                    // The fused producer is held back while its input is made,
                    // so that nothing below runs it on its own.
                    visiting[frame.fused_producer] = 1;
                    stack.push_back({input_producer});
                    continue;
                }
            }
        }
        if (frame.step == Step::AfterFusedInput) {
            frame.step = Step::Bottoms;
            if (frame.fused_producer >= 0) {
                // Unmarked before running so that, should fusion fail, the Bottoms step can still
                // enter the producer normally.
                visiting[frame.fused_producer] = 0;
                const Layer& first = *layers_[frame.fused_producer];
                Mat top;
                // The producer's output goes straight into the PReLU's top, and the middle blob
                // stays unset.
                if (first.forward_with_prelu(blob_mats[first.bottoms[0]], top,
                                             *layer.prelu_slopes(), run_opt) == 0 &&
                    !top.empty()) {
                    blob_mats[layer.tops[0]] = top;
                    stack.pop_back();
                    continue;
                }
                // Not fusable after all: the layers run one after the other.
            }
        }
        bool pushed = false;
        // The first missing bottom has its producer pushed; the scan resumes here after that
        // producer is made.
        while (frame.next_bottom < layer.bottoms.size()) {
            const int bottom = layer.bottoms[frame.next_bottom++];
            if (blob_mats[bottom].dims != 0) {
                continue;
            }
            const int producer = blobs_[bottom].producer;
            if (producer < 0) {
                return -100;
            }
            stack.push_back({producer});
            pushed = true;
            break;
        }
        if (pushed) {
            continue;
        }
        // Reached once no bottom was missing at scan time; run_layer checks again that every
        // bottom is present.
        const int ret = run_layer(frame.layer, blob_mats, run_opt);
        if (ret != 0) {
            return ret;
        }
        stack.pop_back();
    }
    return 0;
}

// blob_mats_ starts with one empty Mat per blob, and opt_ is copied, so later changes to net->opt
// do not reach this extractor.
Extractor::Extractor(const Net* net) : net_(net), blob_mats_(net->blobs_.size()), opt_(net->opt) {}

int Extractor::input(const char* blob_name, const Mat& in) {
    const int index = blob_name ? net_->find_blob_index_by_name(blob_name) : -1;
    if (index < 0 || static_cast<size_t>(index) >= blob_mats_.size()) {
        return -1;
    }
    // Replaces any Mat already held; a non-empty Mat set on a produced blob is used as it is, and
    // its producer is not run for it.
    blob_mats_[index] = in;
    return 0;
}

int Extractor::extract(const char* blob_name, Mat& feat) {
    const int index = blob_name ? net_->find_blob_index_by_name(blob_name) : -1;
    // The size check refuses an extractor whose network has since been reloaded with a different
    // blob count.
    if (index < 0 || static_cast<size_t>(index) >= blob_mats_.size() ||
        blob_mats_.size() != net_->blobs_.size()) {
        feat.release();
        return -1;
    }
    // Blobs already held, whether inputs or results of an earlier extract here, are returned
    // without running anything.
    if (blob_mats_[index].dims == 0) {
        const int producer = net_->blobs_[index].producer;
        if (producer < 0) {
            feat.release();
            return -100;
        }
        // visiting is fresh for each call, so marks left by an earlier extract do not block layers
        // here.
        std::vector<char> visiting(net_->layers_.size(), 0);
        const int ret = net_->forward_layer(producer, blob_mats_, visiting, opt_);
        if (ret != 0) {
            feat.release();
            return ret;
        }
    }
    feat = blob_mats_[index];
    return 0;
}

} // namespace ncnn
