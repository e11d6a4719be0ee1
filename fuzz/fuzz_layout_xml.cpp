// Window layouts: the builder takes any text, builds what it can and lays
// the tree out at two sizes.
#include "fuzz/fuzz_support.h"
#include "platform/dui/dialog_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    dui::CDialogBuilder builder;
    dui::CControlUI* root = builder.CreateFromText(qs::fuzz::Text(data, size));
    if (!root) {
        return 0;
    }
    root->SetPos(RECT{0, 0, 400, 300});
    root->SetPos(RECT{0, 0, 1, 1});
    delete root;
    return 0;
}
