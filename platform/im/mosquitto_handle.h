#pragma once

#include <mosquitto.h>

#include <memory>

// libmosquitto behind RAII: the library is initialised once per process and
// never cleaned up (other clients may still run at exit), and every handle is
// destroyed by its owner. Included only from .cpp files of this layer.
namespace qs::im {

void EnsureMosquittoLibrary();

struct MosquittoDeleter {
    void operator()(mosquitto* handle) const { mosquitto_destroy(handle); }
};
using MosquittoHandle = std::unique_ptr<mosquitto, MosquittoDeleter>;

} // namespace qs::im
