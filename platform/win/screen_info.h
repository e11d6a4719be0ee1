#pragma once

// Screen size and DPI of the main monitor, and where the pointer is. A provider is installed once
// at start-up (the X11 one when a display exists); tests install a fake with the values they need.

#include "platform/win/win_types.h"

#include <memory>

class IScreenInfo {
public:
    virtual ~IScreenInfo() = default;
    virtual SIZE PrimaryScreenSize() const = 0;
    virtual int MainMonitorDpi() const = 0;
    // The pointer's position in screen coordinates; false when it cannot be known.
    virtual bool CursorPos(POINT* point) const {
        (void)point;
        return false;
    }
};

class FakeScreenInfo : public IScreenInfo {
public:
    FakeScreenInfo(long width, long height, int dpi) : size_{width, height}, dpi_(dpi) {}
    SIZE PrimaryScreenSize() const override { return size_; }
    int MainMonitorDpi() const override { return dpi_; }
    bool CursorPos(POINT* point) const override {
        *point = cursor_;
        return true;
    }
    // Where tests put the pointer.
    void SetCursorPos(POINT point) { cursor_ = point; }

private:
    SIZE size_;
    int dpi_;
    POINT cursor_;
};

// The X11 provider, or nullptr when no display can be opened.
std::unique_ptr<IScreenInfo> CreateX11ScreenInfo();

// Replaces the provider. Without one, the first use installs the X11 provider when a display
// exists and otherwise a 1280 x 1024 screen at 96 DPI.
void InstallScreenInfo(std::unique_ptr<IScreenInfo> provider);
const IScreenInfo& ScreenInfo();

// The pointer's position in screen coordinates from the installed provider; false (and the point
// left unchanged) when the provider cannot tell.
bool GetCursorPos(POINT* point);
