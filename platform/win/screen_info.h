#pragma once

// Screen size and DPI of the main monitor. A provider is installed once at start-up (the X11 one
// when a display exists); tests install a fake with the values they need.

#include "platform/win/win_types.h"

#include <memory>

class IScreenInfo {
public:
    virtual ~IScreenInfo() = default;
    virtual SIZE PrimaryScreenSize() const = 0;
    virtual int MainMonitorDpi() const = 0;
};

class FakeScreenInfo : public IScreenInfo {
public:
    FakeScreenInfo(long width, long height, int dpi) : size_{width, height}, dpi_(dpi) {}
    SIZE PrimaryScreenSize() const override { return size_; }
    int MainMonitorDpi() const override { return dpi_; }

private:
    SIZE size_;
    int dpi_;
};

// The X11 provider, or nullptr when no display can be opened.
std::unique_ptr<IScreenInfo> CreateX11ScreenInfo();

// Replaces the provider. Without one, the first use installs the X11 provider when a display
// exists and otherwise a 1280 x 1024 screen at 96 DPI.
void InstallScreenInfo(std::unique_ptr<IScreenInfo> provider);
const IScreenInfo& ScreenInfo();
