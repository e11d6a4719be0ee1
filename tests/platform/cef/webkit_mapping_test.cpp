/*
 * Tests the tables that turn WebKit and GLib load errors, TLS certificate flags and keysyms into
 * the Chromium codes and virtual keys the CEF layer reports.
 */
#include "platform/cef/cef_types.h"
#include "platform/cef/webkit_mapping.h"

#include <gtest/gtest.h>

namespace {

TEST(WebKitMapping, LoadErrorsBecomeChromiumCodes) {
    const struct {
        const char* domain;
        int code;
        int expected;
    } cases[] = {
        {"WebKitNetworkError", 302, -3},  {"WebKitNetworkError", 301, -302},
        {"WebKitNetworkError", 399, -2},  {"WebKitPolicyError", 102, -3},
        {"WebKitPolicyError", 101, -302}, {"g-resolver-error-quark", 0, -105},
        {"g-io-error-quark", 28, -105},   {"g-io-error-quark", 39, -102},
        {"g-io-error-quark", 24, -7},     {"g-io-error-quark", 19, -3},
        {"g-io-error-quark", 38, -109},   {"g-tls-error-quark", 3, -107},
        {"something-else", 1, -2},
    };
    // The same code maps differently by domain: network 302 and policy 102 both give -3. Unlisted
    // codes, like network 399 or an unknown domain, expect -2.
    for (const auto& c : cases) {
        EXPECT_EQ(CefChromiumErrorFromWebKit(c.domain, c.code), c.expected)
            << c.domain << " " << c.code;
    }
}

TEST(WebKitMapping, CertificateFlagsAndKeys) {
    // Combined flags give one code: 1|8 expects -202, not the -201 that 8 alone gives.
    EXPECT_EQ(CefChromiumCertErrorFromTlsFlags(1 | 8), -202);
    EXPECT_EQ(CefChromiumCertErrorFromTlsFlags(2), -200);
    EXPECT_EQ(CefChromiumCertErrorFromTlsFlags(8), -201);
    EXPECT_EQ(CefChromiumCertErrorFromTlsFlags(64), -207);
    EXPECT_EQ(CefVirtualKeyFromKeysym('q'), 0x51);
    // Letters fold case, so 'q' and 'Q' both give 0x51; a keysym not in the table gives 0.
    EXPECT_EQ(CefVirtualKeyFromKeysym('Q'), 0x51);
    EXPECT_EQ(CefVirtualKeyFromKeysym(0xffbe), cef_vk::kF1);
    EXPECT_EQ(CefVirtualKeyFromKeysym(0xffc2), cef_vk::kF5);
    EXPECT_EQ(CefVirtualKeyFromKeysym(0xffc9), cef_vk::kF12);
    EXPECT_EQ(CefVirtualKeyFromKeysym(0xff08), cef_vk::kBack);
    EXPECT_EQ(CefVirtualKeyFromKeysym(0xff1b), cef_vk::kEscape);
    EXPECT_EQ(CefVirtualKeyFromKeysym(0xffe4), cef_vk::kControl);
    EXPECT_EQ(CefVirtualKeyFromKeysym(0x1234), 0);
}

} // namespace
