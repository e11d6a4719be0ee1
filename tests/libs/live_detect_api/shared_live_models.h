#pragma once

// The real liveness networks of the model folder's live/, enciphered into a
// temporary model folder for the tests and benchmarks.

#include <filesystem>
#include <string>

#include "libs/model_loader/encrypted_net.h"
#include "tests/libs/face_detect_api/face_fixtures.h"
#include "tools/modelpack/model_pack.h"

namespace qs::test {

// True when the shared folder holds the landmark, eye and mouth networks.
inline bool has_shared_live_models(const std::string& models_dir) {
    namespace fs = std::filesystem;
    if (models_dir.empty()) {
        return false;
    }
    for (const char* name : {"landmark", "lefteye", "yawn"}) {
        for (const char* ext : {".param", ".bin"}) {
            if (!fs::exists(fs::path(models_dir) / "live" / (std::string(name) + ext))) {
                return false;
            }
        }
    }
    return true;
}

// Enciphers the shared liveness networks into `out_dir`, each file with header "<name> real".
inline bool pack_shared_live(const std::string& models_dir, const std::string& out_dir) {
    std::error_code ec;
    std::filesystem::create_directories(out_dir, ec);
    for (const char* name : {"landmark", "lefteye", "yawn"}) {
        for (const char* ext : {".param", ".bin"}) {
            std::string error;
            if (!modelpack::pack_model_file(models_dir + "/live/" + name + ext,
                                            out_dir + "/" + name + ext, std::string(name) + " real",
                                            model_file_key(), error)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace qs::test
