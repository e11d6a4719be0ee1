// modelpack: enciphers plain ncnn model files into the face libraries' model format.
#include <cstdio>
#include <cstring>
#include <string>

#include "libs/model_loader/encrypted_net.h"
#include "tools/modelpack/model_pack.h"

namespace {

int usage(FILE* out = stderr, int code = 2) {
    fprintf(out, "usage: modelpack [--header TEXT] [--key KEY] INPUT OUTPUT\n"
                 "       modelpack --dir [--header TEXT] [--key KEY] INPUT_DIR OUTPUT_DIR\n"
                 "Without --key the key of this build is used. --dir packs every .param and\n"
                 ".bin file of INPUT_DIR into OUTPUT_DIR under the same names, e.g.\n"
                 "  modelpack --dir --header \"det v1\" models/mtcnn build/models\n");
    return code;
}

} // namespace

int main(int argc, char** argv) {
    std::string header;
    std::string key = model_file_key();
    bool folder = false;
    std::string paths[2];
    int npaths = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            return usage(stdout, 0);
        } else if (strcmp(argv[i], "--header") == 0 && i + 1 < argc) {
            header = argv[++i];
        } else if (strcmp(argv[i], "--key") == 0 && i + 1 < argc) {
            key = argv[++i];
        } else if (strcmp(argv[i], "--dir") == 0) {
            folder = true;
        } else if (argv[i][0] == '-' || npaths == 2) {
            return usage();
        } else {
            paths[npaths++] = argv[i];
        }
    }
    if (npaths != 2) {
        return usage();
    }
    std::string error;
    const bool ok =
        folder ? modelpack::pack_model_folder(paths[0], paths[1], header, key.c_str(), error)
               : modelpack::pack_model_file(paths[0], paths[1], header, key.c_str(), error);
    if (!ok) {
        fprintf(stderr, "modelpack: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
