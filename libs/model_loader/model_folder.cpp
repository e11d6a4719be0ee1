/*
 * Copies the folder text, empty when null, and pops a single final slash.
 */
#include "libs/model_loader/model_folder.h"

std::string normalize_model_folder(const char* folder) {
    std::string text = folder ? folder : "";
    if (!text.empty() && text.back() == '/') {
        text.pop_back();
    }
    return text;
}
