#pragma once

// Pure translations between WebKitGTK's vocabulary and the layer's, kept
// apart from the back-end so that they are tested as tables without a display.

#include <string>

// A load error (GError domain name and code) as Chromium's network error code.
int CefChromiumErrorFromWebKit(const std::string& domain, int code);
// The first certificate problem of a TLS failure (GTlsCertificateFlags) as
// Chromium's certificate error code.
int CefChromiumCertErrorFromTlsFlags(unsigned flags);
// An X11 key symbol as a Windows virtual-key code; 0 when it has none.
int CefVirtualKeyFromKeysym(unsigned keysym);
