#include "net/reply_limits.h"

namespace qs::net {

std::string LogPrefix(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t cut = maxBytes;
    // Back up over continuation bytes to the start of the character that does
    // not fit whole.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut) + "...(" + std::to_string(text.size()) + " bytes)";
}

} // namespace qs::net
