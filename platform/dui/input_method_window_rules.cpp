#include "platform/dui/input_method_window_rules.h"

namespace dui {

bool FitsCandidateList(int width, int height, int exam_width, int exam_height) {
    if (width <= 0 || height <= 0 || exam_width <= 0 || exam_height <= 0) {
        return false;
    }
    if (width >= exam_width && height >= exam_height) {
        return false;
    }
    const long long area = static_cast<long long>(width) * height;
    const long long exam_area = static_cast<long long>(exam_width) * exam_height;
    return static_cast<long long>(height) * 100 <=
               static_cast<long long>(exam_height) * kCandidateListHeightPercent &&
           area * 100 <= exam_area * kCandidateListAreaPercent;
}

std::optional<std::string> WhyNotInputMethodProcess(const InputMethodProcessFacts& facts) {
    if (auto why = WhyNotInputMethodProgram(facts.program)) {
        return why;
    }
    const InputMethodProgram* program = InputMethodProgramOf(facts.program.path);
    if (!facts.loaded) {
        return std::string("its loaded files cannot be read");
    }
    for (const LoadedFile& file : *facts.loaded) {
        if (!IsSystemFile(file)) {
            return "loaded file " + file.path + " is not a system file";
        }
    }
    if (facts.x_connections > program->x_connections) {
        return std::to_string(facts.x_connections) + " connections to the X server for a program " +
               "that opens " + std::to_string(program->x_connections);
    }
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

std::optional<std::string> WhyNotCandidateListSize(int width, int height, int exam_width,
                                                   int exam_height) {
    if (FitsCandidateList(width, height, exam_width, exam_height)) {
        return std::nullopt;
    }
    return "bigger than a candidate list (" + std::to_string(width) + "x" + std::to_string(height) +
           " over an exam window of " + std::to_string(exam_width) + "x" +
           std::to_string(exam_height) + ")";
}

std::optional<std::string> WhyNotSpared(const InputMethodProcessFacts& facts, int width, int height,
                                        int exam_width, int exam_height) {
    if (auto why = WhyNotInputMethodProcess(facts)) {
        return why;
    }
    return WhyNotCandidateListSize(width, height, exam_width, exam_height);
}

} // namespace dui
