#pragma once

#include <string>
#include <string_view>

namespace qs::proctoring {

// Whether the file holds a whole image the platform can store: a JPEG from
// its start marker to its end marker, or a BMP whose header's file size is
// the file's size. A file cut short by a failed write or conversion is not.
bool IsCompleteImageFile(const std::string& path);
// The same judgement of an image's bytes already in memory.
bool IsCompleteImage(std::string_view bytes);

} // namespace qs::proctoring
