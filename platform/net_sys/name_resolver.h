#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qs::net_sys {

class NameResolver {
public:
    virtual ~NameResolver() = default;

    // The IPv4 addresses of a host name as dotted texts; false with the reason when the name
    // does not resolve.
    virtual bool Resolve(const std::string& host, std::vector<std::string>& addresses,
                         std::string& error) = 0;
};

// getaddrinfo, IPv4 only.
std::unique_ptr<NameResolver> MakeLinuxNameResolver();

// Whether a text is an IPv4 address in any form the classic inet_addr accepts
// ("10.0.0.1", "10.1", "0x7f.1"); `dotted` receives the normal dotted form.
bool ParseIpv4Address(const std::string& text, std::string& dotted);

} // namespace qs::net_sys
