#pragma once

#include <mosquitto.h>

#include <memory>
#include <string>

// libmosquitto behind RAII: the library is initialised once per process and
// never cleaned up (other clients may still run at exit), and every handle is
// destroyed by its owner. Included only from .cpp files of this layer.
namespace qs::im {

void EnsureMosquittoLibrary();

struct MosquittoDeleter {
    void operator()(mosquitto* handle) const { mosquitto_destroy(handle); }
};
using MosquittoHandle = std::unique_ptr<mosquitto, MosquittoDeleter>;

// Makes the handle speak TLS and verify the server's certificate chain and
// host name against caFile (or the system's trusted certificates when it is
// empty). False when libmosquitto refuses the settings.
bool ConfigureTls(mosquitto* handle, const std::string& caFile);

} // namespace qs::im
