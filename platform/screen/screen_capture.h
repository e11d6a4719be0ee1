#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Screen capture of the whole X11 screen, as the program's screenshots need
// it, and the capture exclusion of windows (what SetWindowDisplayAffinity
// gives on Windows): a window marked excluded shows black in every capture
// made here. Windows are named by their X window id.
namespace qs::screen {

// One captured screen: pixels in the screen's own layout, top row first.
struct ScreenImage {
    int width = 0;
    int height = 0;
    // 16, 24 or 32 bits per pixel, as the screen's image format has them.
    int bitsPerPixel = 0;
    // Bytes per row in `pixels`.
    size_t stride = 0;
    // Masks of the colour channels within a pixel (little-endian order).
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    std::vector<uint8_t> pixels;
};

// Marks or unmarks a window as excluded from captures. Any thread.
void SetWindowCaptureExcluded(unsigned long window, bool excluded);
bool IsWindowCaptureExcluded(unsigned long window);

// The exam window, whose exclusion a screenshot lifts for its one shot, and
// the lock that guards it (the exam-window lock; the functions below take it).
std::mutex& ExamWindowLock();
void SetExamWindow(unsigned long window);
unsigned long GetExamWindow();
// Lifts the exam window's exclusion for one screenshot and answers the window
// (0 when none is set); Restore excludes it again while it is still the exam
// window. ScopedExamWindowShot pairs them on every path.
unsigned long LiftExamWindowExclusion();
void RestoreExamWindowExclusion(unsigned long window);

class ScopedExamWindowShot {
public:
    ScopedExamWindowShot() : window_(LiftExamWindowExclusion()) {}
    ~ScopedExamWindowShot() { RestoreExamWindowExclusion(window_); }
    ScopedExamWindowShot(const ScopedExamWindowShot&) = delete;
    ScopedExamWindowShot& operator=(const ScopedExamWindowShot&) = delete;

private:
    unsigned long window_;
};

// Captures the default display's screen (DISPLAY), with every excluded,
// mapped window blacked out. False with the reason in error when there is no
// display or the read fails.
bool CaptureScreen(ScreenImage& image, std::string& error);

// Writes the image as a Windows BMP file: 32 bits per pixel for a 32-bit
// screen, 24 bits for the others (a 16-bit screen is widened, since JPEG
// conversion takes 8, 24 and 32 bits only), rows bottom-up, each row padded
// to a multiple of four bytes in the header and in the data alike.
bool WriteBmpFile(const ScreenImage& image, const std::string& path, std::string& error);

// The image as 8-bit BGR, three bytes a pixel, rows of width * 3 bytes.
std::vector<uint8_t> ToBgr(const ScreenImage& image);

} // namespace qs::screen
