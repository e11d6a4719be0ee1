#include "fuzz/fuzz_support.h"

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

namespace qs::fuzz {

const std::string& ScratchFolder() {
    // Never destroyed: the exit handler below still needs the name after the
    // static objects are gone.
    static const std::string* folder = [] {
        namespace fs = std::filesystem;
        // Memory-backed when the machine has it: the settings writer syncs
        // every file it replaces, and a disk would hold each input back.
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        const fs::path dir = base / ("qs_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(dir / "data");
        setenv("QSEXAM_DATA_DIR", (dir / "data").c_str(), 1);
        return new std::string(dir.string());
    }();
    static const bool cleanup = [] {
        // The folder goes with the process however it ends, short of a crash.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*folder, ec);
        });
        return true;
    }();
    (void)cleanup;
    return *folder;
}

} // namespace qs::fuzz

// Runs before the first input: the data folder must be set before any code
// reads it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qs::fuzz::ScratchFolder();
    return 0;
}
