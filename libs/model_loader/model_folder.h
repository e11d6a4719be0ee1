#pragma once

#include <string>

// The model folder handed to a face library's Init, ready for file names to
// be appended with "/": one trailing slash is dropped (a folder ending in two
// keeps one). A null folder is the empty text.
std::string normalize_model_folder(const char* folder);
