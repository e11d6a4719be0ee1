/*
 * Translates WebKitGTK load errors (GError domain name and code), TLS certificate flags and X11
 * key symbols into Chromium-style network error codes, certificate error codes and Windows
 * virtual-key codes. Each function is a stateless lookup that checks its input in a fixed order
 * and falls back to a generic value (kFailed, kCertInvalid or 0) for anything it does not list.
 */
#include "platform/cef/webkit_mapping.h"

#include "platform/cef/cef_types.h"

namespace ec = cef_errorcode;

// The domain must match exactly. An unlisted domain, or an unlisted code within a listed domain,
// gives kFailed.
int CefChromiumErrorFromWebKit(const std::string& domain, int code) {
    if (domain == "WebKitNetworkError") {
        switch (code) {
        case 302: // cancelled
            return ec::kAborted;
        case 301: // unknown protocol
            return ec::kUnknownUrlScheme;
        case 303: // file does not exist
            return ec::kFileNotFound;
        default:
            return ec::kFailed;
        }
    }
    if (domain == "WebKitPolicyError") {
        switch (code) {
        case 102: // interrupted by a policy change (the navigation became a download)
        case 100: // cannot show the MIME type
            return ec::kAborted;
        case 101: // cannot show the address
            return ec::kUnknownUrlScheme;
        case 103: // restricted port
            return -311;
        default:
            return ec::kFailed;
        }
    }
    // Every resolver error maps to kNameNotResolved, whatever its code.
    if (domain == "g-resolver-error-quark") {
        return ec::kNameNotResolved;
    }
    if (domain == "g-io-error-quark") {
        switch (code) {
        case 1:
            return ec::kFileNotFound;
        case 19:
            return ec::kAborted;
        case 24:
            return ec::kTimedOut;
        case 28:
            return ec::kNameNotResolved;
        case 37:
        case 38:
            return ec::kAddressUnreachable;
        case 39:
            return ec::kConnectionRefused;
        case 40:
            return -130; // proxy connection failed
        case 41:
        case 42:
            return -115; // proxy authentication requested
        case 44:
            return ec::kConnectionClosed;
        default:
            return ec::kFailed;
        }
    }
    if (domain == "g-tls-error-quark") {
        return ec::kSslProtocolError;
    }
    // Code 2 gives -310; every other session error becomes kEmptyResponse.
    if (domain == "soup-session-error-quark") {
        return code == 2 ? -310 /* too many redirects */ : ec::kEmptyResponse;
    }
    return ec::kFailed;
}

// Flags are tested in a fixed priority, so only one error is reported. For example, flags 3 yields
// kCertAuthorityInvalid. Zero, or only bits above 16, gives kCertInvalid.
int CefChromiumCertErrorFromTlsFlags(unsigned flags) {
    if (flags & 1) {
        return ec::kCertAuthorityInvalid;
    }
    if (flags & 2) {
        return ec::kCertCommonNameInvalid;
    }
    if (flags & (4 | 8)) {
        return ec::kCertDateInvalid;
    }
    if (flags & 16) {
        return ec::kCertRevoked;
    }
    return ec::kCertInvalid;
}

int CefVirtualKeyFromKeysym(unsigned keysym) {
    // Lowercase letters map to their uppercase code. For example, 'q' (0x71) - 'a' + 'A' = 0x51,
    // which is 'Q'.
    if (keysym >= 'a' && keysym <= 'z') {
        return static_cast<int>(keysym - 'a' + 'A');
    }
    if ((keysym >= 'A' && keysym <= 'Z') || (keysym >= '0' && keysym <= '9')) {
        return static_cast<int>(keysym);
    }
    // The twelve contiguous keysyms are offsets from kF1. For example, 0xffc0 gives kF1 + 2.
    if (keysym >= 0xffbe && keysym <= 0xffc9) { // F1 .. F12
        return cef_vk::kF1 + static_cast<int>(keysym - 0xffbe);
    }
    switch (keysym) {
    case 0xff08:
        return cef_vk::kBack;
    case 0xff09:
        return cef_vk::kTab;
    case 0xff0d:
    case 0xff8d:
        return cef_vk::kReturn;
    case 0xff1b:
        return cef_vk::kEscape;
    case 0x20:
        return cef_vk::kSpace;
    // Left and right variants of each modifier share one code.
    case 0xffe1:
    case 0xffe2:
        return cef_vk::kShift;
    case 0xffe3:
    case 0xffe4:
        return cef_vk::kControl;
    case 0xffe9:
    case 0xffea:
        return cef_vk::kMenu; // Alt
    case 0xff51:
        return cef_vk::kLeft;
    case 0xff52:
        return cef_vk::kUp;
    case 0xff53:
        return cef_vk::kRight;
    case 0xff54:
        return cef_vk::kDown;
    case 0xffff:
        return cef_vk::kDelete;
    case 0xffeb:
    case 0xffec:
        return cef_vk::kLWin; // Super
    default:
        return 0;
    }
}
