#pragma once

namespace ncnn {

// Run-time options of a network run. Only one thread is ever used by this
// implementation; the count is kept because callers set it.
class Option {
public:
    bool lightmode = true;
    int num_threads = 1;
};

} // namespace ncnn
