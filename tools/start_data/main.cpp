// Writes "UserExamInfo.db" for a first run:
//   qsexam_start_data [--out PATH] --school-id ID --school-name NAME [--third-fild 0|1]
// The token is read from the environment variable QS_START_TOKEN, never from the command line
// (where every user of the machine could read it). The key is the program folder's database key
// ("security.ini"); the default output is the program folder's "UserExamInfo.db".
#include "foundation/file_helpers.h"
#include "foundation/text_helpers.h"
#include "net/net_settings.h"
#include "tools/start_data/start_data_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage() {
    std::fprintf(stderr, "usage: qsexam_start_data [--out PATH] --school-id ID --school-name NAME "
                         "[--third-fild 0|1]\n(the token comes from QS_START_TOKEN)\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string out = WideToUtf8(GetExeFolder()) + "UserExamInfo.db";
    qs::tools::StartDataRow row;
    row.thirdFild = "0";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) {
            return Usage();
        }
        const std::string value = argv[++i];
        if (option == "--out") {
            out = value;
        } else if (option == "--school-id") {
            row.schoolId = value;
        } else if (option == "--school-name") {
            row.schoolName = value;
        } else if (option == "--third-fild") {
            row.thirdFild = value;
        } else {
            return Usage();
        }
    }
    if (!row.schoolId || !row.schoolName) {
        return Usage();
    }
    const char* token = std::getenv("QS_START_TOKEN");
    row.token = token != nullptr ? token : "";
    const std::string key = qs::net::GetLocalDatabaseKey();
    if (key.empty()) {
        std::fprintf(stderr, "no database key in %ssecurity.ini\n",
                     WideToUtf8(GetExeFolder()).c_str());
        return 1;
    }
    std::string error;
    if (!qs::tools::WriteStartDatabase(out, key, {row}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("wrote %s\n", out.c_str());
    return 0;
}
