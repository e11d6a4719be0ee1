#pragma once

// A FIFO blocks whoever opens it for reading until a writer comes. A test that plants one where
// the program must refuse to read lets such a reader go when its scope ends, however it ends, so
// that a wrong reader fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace qs::test {

// At the end of the scope opens the FIFO at `path` for writing without waiting: the open only
// succeeds while a reader has it open, which then gets its end of file and the test a failure.
class ScopedFifoRelease {
public:
    explicit ScopedFifoRelease(std::string path) : path_(std::move(path)) {}
    ~ScopedFifoRelease() {
        const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
            ADD_FAILURE() << "a reader waited on the FIFO";
        }
    }
    ScopedFifoRelease(const ScopedFifoRelease&) = delete;
    ScopedFifoRelease& operator=(const ScopedFifoRelease&) = delete;

private:
    std::string path_;
};

} // namespace qs::test
