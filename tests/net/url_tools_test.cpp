/*
 * Checks the URL helpers against concrete addresses. UrlHost pulls out the lower-cased host.
 * OriginText and ParseUrlOrigin reduce an address to scheme, host and port, with default ports
 * dropped. UrlOriginIsOneOf compares origins, MayCarryCookies decides where cookies may go, and
 * PercentEncode escapes query values. A separate list holds addresses that can be read as two
 * hosts, and these must yield no origin from either origin function.
 */
#include "net/url_tools.h"

#include <gtest/gtest.h>

namespace {

using qs::net::PercentEncode;
using qs::net::UrlHost;
using qs::net::UrlOrigin;

TEST(UrlToolsTest, HostOfUrl) {
    // UrlHost gives an empty host when there is no scheme; userinfo before @ and the port are
    // dropped, brackets leave IPv6 hosts, and a fragment ends the address, so a later @ cannot
    // move the host.
    const std::pair<const char*, const char*> cases[] = {
        {"https://Pan.Example.com/upload?x=1", "pan.example.com"},
        {"http://127.0.0.1:8080", "127.0.0.1"},
        {"https://user:pw@host.example:443/a", "host.example"},
        {"http://[::1]:80/", "::1"},
        {"https://evil.example#@good.example/", "evil.example"},
        {"host.example/path", ""},
        {"", ""},
    };
    for (const auto& [url, host] : cases) {
        EXPECT_EQ(UrlHost(url), host) << url;
    }
}

TEST(UrlToolsTest, OriginIsSchemeHostAndPort) {
    // Origins are lower-cased. The scheme's default port is left out even when written with
    // leading zeros or left empty. Other ports lose leading zeros, as 08080 becomes 8080. IPv6
    // hosts are shortened to their compact form and kept in brackets.
    const std::pair<const char*, const char*> cases[] = {
        {"https://Pan.Example.com/upload?x=1", "https://pan.example.com"},
        {"HTTPS://pan.example.com:443", "https://pan.example.com"},
        {"https://pan.example.com:0443/", "https://pan.example.com"},
        {"https://pan.example.com:/a", "https://pan.example.com"},
        {"http://pan.example.com", "http://pan.example.com"},
        {"http://pan.example.com:443", "http://pan.example.com:443"},
        {"http://127.0.0.1:08080/a", "http://127.0.0.1:8080"},
        {"http://[::1]:80/", "http://[::1]"},
        {"http://[0:0:0::1]:8080/", "http://[::1]:8080"},
        {"https://evil.example#@good.example/", "https://evil.example"},
        {"https://evil.example?@good.example/", "https://evil.example"},
        {"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example"},
        {"https://in_ternal.example/", "https://in_ternal.example"},
    };
    for (const auto& [url, origin] : cases) {
        EXPECT_EQ(qs::net::OriginText(url), origin) << url;
    }
    // The parsed form holds the host without brackets and the port as a number, filled with the
    // scheme's default when absent: 443 for the https address below.
    const std::optional<UrlOrigin> parsed = qs::net::ParseUrlOrigin("https://[::1]:8443/x");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->scheme, "https");
    EXPECT_EQ(parsed->host, "::1");
    EXPECT_EQ(parsed->port, 8443);
    EXPECT_TRUE(parsed->IsLoopback());
    EXPECT_EQ(qs::net::ParseUrlOrigin("https://pan.example.com/")->port, 443);
    // Comparison is by parsed origin, so case and a written default port do not matter, but scheme
    // and port must match; text with no origin matches nothing, not even itself.
    EXPECT_TRUE(qs::net::UrlOriginIsOneOf("https://h.example/a", {"https://H.example:443"}));
    EXPECT_FALSE(qs::net::UrlOriginIsOneOf("http://h.example/a", {"https://h.example"}));
    EXPECT_FALSE(qs::net::UrlOriginIsOneOf("https://h.example:8443/", {"https://h.example"}));
    EXPECT_FALSE(qs::net::UrlOriginIsOneOf("not a url", {"not a url"}));
}

// Addresses that a browser, libcurl and a simple reader could take for different hosts have no
// origin at all, so that no check can be passed with one host and the data sent to another.
TEST(UrlToolsTest, AddressesThatReadAsAnotherHostHaveNoOrigin) {
    // UrlHost above accepts userinfo, but the origin functions refuse it, along with backslashes,
    // percent escapes, non-ASCII bytes, whitespace, short, decimal, hex or zero-padded IPv4, empty
    // or trailing labels, ports outside 1 to 65535, zone ids, broken brackets, a missing host and
    // schemes other than http and https.
    const char* const refused[] = {
        "https://user:pw@host.example:8443/a",
        "https://platform.example@evil.example/",
        "https://evil.example\\@platform.example/",
        "https://platform.example\\.evil.example/",
        "https://go%6Fgle.example/",
        "https://b\xC3\xBC"
        "cher.example/",
        "https://goo\tgle.example/",
        "https://goo\ngle.example/",
        "https://goo gle.example/",
        "http://2130706433/",
        "http://0x7f.0.0.1/",
        "http://127.1/",
        "http://127.000.0.1/",
        "https://a..example/",
        "https://.example/",
        "https://h.example./",
        "https://h.example:0/",
        "https://h.example:65536/",
        "https://h.example:8o/",
        "http://[fe80::1%25eth0]/",
        "http://[::1/",
        "http://[::1]x/",
        "https:///path",
        "ftp://h.example/",
        "javascript://h.example/",
        "h.example/path",
        "",
    };
    for (const char* url : refused) {
        EXPECT_EQ(qs::net::ParseUrlOrigin(url), std::nullopt) << url;
        EXPECT_EQ(qs::net::OriginText(url), "") << url;
    }
}

TEST(UrlToolsTest, CookiesTravelOnlyOverHttpsOrToThisPc) {
    const std::pair<const char*, bool> cases[] = {
        {"https://pan.example.com/x", true},
        {"http://pan.example.com/x", false},
        {"http://127.0.0.1:8080/x", true},
        {"http://localhost/x", true},
        {"http://[::1]:80/", true},
        {"http://127.evil.example/", false},
        {"http://127.1/", false},
        {"http://2130706433/", false},
        {"ftp://pan.example.com/", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(qs::net::MayCarryCookies(url), allowed) << url;
    }
}

TEST(UrlToolsTest, PercentEncodeKeepsOnlyUnreservedBytes) {
    // Letters, digits and - _ . ~ pass unchanged; every other byte becomes % and two upper-case
    // hex digits, so multibyte UTF-8 text gives one escape per byte, six for these two characters.
    EXPECT_EQ(PercentEncode("50001"), "50001");
    EXPECT_EQ(PercentEncode("a-b_c.d~e"), "a-b_c.d~e");
    EXPECT_EQ(PercentEncode("1&enc=x#y z/?"), "1%26enc%3Dx%23y%20z%2F%3F");
    EXPECT_EQ(PercentEncode("学校"), "%E5%AD%A6%E6%A0%A1");
}

} // namespace
