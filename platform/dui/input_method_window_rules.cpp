/*
 * Applies the sparing rule with no state kept between calls. WhyNotSpared checks the process first
 * through WhyNotInputMethodProcess, and only then measures the window through
 * WhyNotCandidateListSize, so a process fault is the reason given even when the size fails too.
 * Sizes are judged on PartOver, the part of the window that lies over the exam, so a list wider
 * than the screen counts only by what it covers. Each check answers a readable reason, or nothing
 * when it passes.
 */
#include "platform/dui/input_method_window_rules.h"

#include <algorithm>

namespace dui {

ScreenRect PartOver(const ScreenRect& window, const ScreenRect& exam) {
    // Edges are summed in long long so that x + width cannot overflow int, even for a window
    // placed far off the screen.
    const long long left = std::max<long long>(window.x, exam.x);
    const long long top = std::max<long long>(window.y, exam.y);
    const long long right = std::min<long long>(static_cast<long long>(window.x) + window.width,
                                                static_cast<long long>(exam.x) + exam.width);
    const long long bottom = std::min<long long>(static_cast<long long>(window.y) + window.height,
                                                 static_cast<long long>(exam.y) + exam.height);
    // Rectangles that do not overlap, or only touch at an edge (right == left), give an all-zero
    // rect; FitsCandidateList then treats it as covering nothing.
    if (right <= left || bottom <= top) {
        return ScreenRect{};
    }
    return ScreenRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                      static_cast<int>(bottom - top)};
}

bool FitsCandidateList(const ScreenRect& window, const ScreenRect& exam) {
    // An exam rect with no area spares nothing.
    if (exam.width <= 0 || exam.height <= 0) {
        return false;
    }
    const ScreenRect over = PartOver(window, exam);
    // Covering the exam's whole width and height is refused on its own, before the percentages are
    // weighed.
    if (over.width >= exam.width && over.height >= exam.height) {
        return false;
    }
    const long long area = static_cast<long long>(over.width) * over.height;
    const long long exam_area = static_cast<long long>(exam.width) * exam.height;
    // Both shares are compared as integers scaled by 100. Example at 1280x1024: a 604x279 list
    // gives 27900 <= 40960 for the height and 16851600 <= 39321600 for the area, so it fits.
    return static_cast<long long>(over.height) * 100 <=
               static_cast<long long>(exam.height) * kCandidateListHeightPercent &&
           area * 100 <= exam_area * kCandidateListAreaPercent;
}

std::optional<std::string> WhyNotInputMethodProcess(const InputMethodProcessFacts& facts) {
    // The program's own check comes first, and its reason is passed on unchanged.
    if (auto why = WhyNotInputMethodProgram(facts.program)) {
        return why;
    }
    const InputMethodProgram* program = InputMethodProgramOf(facts.program.path);
    // Maps that cannot be read refuse the process rather than pass it.
    if (!facts.loaded) {
        return std::string("its loaded files cannot be read");
    }
    for (const LoadedFile& file : *facts.loaded) {
        // The first mapped file that is not a system file is named in the reason.
        if (!IsSystemFile(file)) {
            return "loaded file " + file.path + " is not a system file";
        }
    }
    // Only more connections than the program opens is refused; fewer pass. Example: 2 against 1
    // gives "2 connections to the X server for a program that opens 1".
    if (facts.x_connections > program->x_connections) {
        return std::to_string(facts.x_connections) + " connections to the X server for a program " +
               "that opens " + std::to_string(program->x_connections);
    }
    // Only Held passes; a bus that cannot be asked refuses just as a bus that answered no does.
    switch (facts.bus_name) {
    case BusNameHeld::Held:
        break;
    case BusNameHeld::NotHeld:
        return std::string("does not own its bus name ") + program->bus_name;
    case BusNameHeld::NoBus:
        return std::string("no bus to ask whether it owns its bus name ") + program->bus_name;
    }
    return std::nullopt;
}

std::optional<std::string> WhyNotCandidateListSize(const ScreenRect& window,
                                                   const ScreenRect& exam) {
    if (FitsCandidateList(window, exam)) {
        return std::nullopt;
    }
    const ScreenRect over = PartOver(window, exam);
    // Example: 1280x500 over a 1280x1024 exam fails the height share (50000 > 40960) and reads
    // "bigger than a candidate list (1280x500 of it over an exam window of 1280x1024)".
    return "bigger than a candidate list (" + std::to_string(over.width) + "x" +
           std::to_string(over.height) + " of it over an exam window of " +
           std::to_string(exam.width) + "x" + std::to_string(exam.height) + ")";
}

std::optional<std::string> WhyNotSpared(const InputMethodProcessFacts& facts,
                                        const ScreenRect& window, const ScreenRect& exam) {
    if (auto why = WhyNotInputMethodProcess(facts)) {
        return why;
    }
    return WhyNotCandidateListSize(window, exam);
}

} // namespace dui
