#include "net/url_tools.h"

#include <gtest/gtest.h>

namespace {

using qs::net::PercentEncode;
using qs::net::RedactSecrets;
using qs::net::UrlHost;
using qs::net::UrlHostIsOneOf;

TEST(UrlToolsTest, HostOfUrl) {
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
    EXPECT_TRUE(UrlHostIsOneOf("https://PAN.example.com/x", {"pan.example.com"}));
    EXPECT_FALSE(UrlHostIsOneOf("https://pan.example.com.evil.example/x", {"pan.example.com"}));
    EXPECT_FALSE(UrlHostIsOneOf("not a url", {""}));
}

TEST(UrlToolsTest, PercentEncodeKeepsOnlyUnreservedBytes) {
    EXPECT_EQ(PercentEncode("50001"), "50001");
    EXPECT_EQ(PercentEncode("a-b_c.d~e"), "a-b_c.d~e");
    EXPECT_EQ(PercentEncode("1&enc=x#y z/?"), "1%26enc%3Dx%23y%20z%2F%3F");
    EXPECT_EQ(PercentEncode("学校"), "%E5%AD%A6%E6%A0%A1");
}

TEST(UrlToolsTest, RedactSecretsHidesTokensPasswordsAndCookies) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/upload?uploadtype=examkeeper&_token=abc123",
         "https://h/upload?uploadtype=examkeeper&_token=***"},
        {"https://h/x?token=abc&fid=5", "https://h/x?token=***&fid=5"},
        {R"({"result":true,"_token":"abc123","msg":""})",
         R"({"result":true,"_token":"***","msg":""})"},
        {R"({"imAccount":{"uid":"u1","password" : "p\"w"}})",
         R"({"imAccount":{"uid":"u1","password" : "***"}})"},
        {R"({"Cookie":"a=1;b=2;"})", R"({"Cookie":"***"})"},
        {"url:[https://h/a?fid=5&enc=0a1b],err:[x]", "url:[https://h/a?fid=5&enc=0a1b],err:[x]"},
        {"mytoken=1&notoken", "mytoken=1&notoken"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(RedactSecrets(in), out) << in;
    }
}

} // namespace
