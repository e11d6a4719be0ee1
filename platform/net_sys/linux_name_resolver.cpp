/*
 * Turns host names and numeric address texts into dotted IPv4 strings. Resolve asks getaddrinfo
 * for IPv4 stream addresses only, converts each to text and fails when none come back.
 * ParseIpv4Address accepts only numeric texts and rewrites them in canonical dotted-quad form.
 */
#include "platform/net_sys/name_resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qs::net_sys {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

class LinuxNameResolver final : public NameResolver {
public:
    bool Resolve(const std::string& host, std::vector<std::string>& addresses,
                 std::string& error) override {
        addresses.clear();
        addrinfo hints{};
        hints.ai_family = AF_INET;
        // The stream socket type keeps getaddrinfo from listing each address once per socket type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* raw = nullptr;
        const int code = getaddrinfo(host.c_str(), nullptr, &hints, &raw);
        if (code != 0) {
            // The resolver's own message becomes the error, for example "Name or service not
            // known".
            error = gai_strerror(code);
            return false;
        }
        std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
        for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
            if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) {
                continue;
            }
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
                addresses.emplace_back(text);
            }
        }
        if (addresses.empty()) {
            error = "no IPv4 address";
            return false;
        }
        return true;
    }
};

} // namespace

bool ParseIpv4Address(const std::string& text, std::string& dotted) {
    // inet_aton stops at the first blank and takes the rest as a comment; a host text with
    // anything after the address is not an address.
    if (text.empty() || text.find_first_not_of("0123456789abcdefABCDEFxX.") != std::string::npos) {
        // Only digits, hex letters, "x" and dots pass, so inet_aton's short and hex forms are
        // still accepted.
        return false;
    }
    in_addr address{};
    if (inet_aton(text.c_str(), &address) == 0) {
        return false;
    }
    char buffer[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &address, buffer, sizeof buffer) == nullptr) {
        return false;
    }
    dotted = buffer;
    return true;
}

std::unique_ptr<NameResolver> MakeLinuxNameResolver() {
    return std::make_unique<LinuxNameResolver>();
}

} // namespace qs::net_sys
