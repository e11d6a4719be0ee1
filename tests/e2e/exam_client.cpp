#include "tests/e2e/exam_client.h"

#include "tools/platform_sim/platform_sim.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace qs::test {

namespace fs = std::filesystem;

namespace {

// Where "进入考试" is on the check window (check/ExamCheckUI.xml, 1200 × 700 at 96 dpi): the last
// button of the header's button column, which ends 24 + 64 px from the right edge, 112 × 40,
// centred in the 148 px header inside its 19 px inset. Its fill shows the candidate that it is
// there to be clicked.
constexpr int kCheckWidth = 1200;
constexpr int kCheckHeight = 700;
constexpr int kStartButtonX = 1200 - 24 - 64 - 112 / 2;
constexpr int kStartButtonY = 74;
constexpr unsigned int kStartButtonFill = 0x01A89E;
constexpr unsigned int kStartButtonHotFill = 0x019188;
// The colours of an item's settled sign (ui/exam_check_ui.cpp), and how many items there are.
constexpr unsigned int kPassedSign = 0x01A89E;
constexpr unsigned int kWarningSign = 0xFD8737;
constexpr unsigned int kFailedSign = 0xFF6D6D;
constexpr int kItemCount = 10;
// The title of the message windows that cover the screen (the check's confirm, a load error).
constexpr const char* kConfirmTitle = "WebHintUI";
constexpr const char* kHintTitle = "HintUI";

// The demo exam page's background (its body's style in tools/platform_sim/demo_exam_site.cpp).
constexpr unsigned int kExamPageBackground = 0xF4F6FB;
// What is left out of the exam window's height above and below its page: the bars there are
// 45 px high (MultiTabWebBrowerUI.xml), with a margin.
constexpr int kBarsHeight = 60;
// The exam window's toolbar along its foot (MultiTabWebBrowerUI.xml, "aadaa").
constexpr int kToolbarHeight = 45;
constexpr unsigned int kToolbarFill = 0x202340;
// At least the inner width and height of the demo page's answer field (its 40 columns, 3 rows).
constexpr int kFieldWidth = 200;
constexpr int kFieldHeight = 30;

// The exam window's page area, between its bars.
ShownWindow PageArea(ShownWindow exam) {
    exam.y += kBarsHeight;
    exam.height -= 2 * kBarsHeight;
    return exam;
}

bool ShowsPage(const std::vector<unsigned int>& pixels) {
    return !pixels.empty() && std::count(pixels.begin(), pixels.end(), kExamPageBackground) * 2 >
                                  static_cast<std::ptrdiff_t>(pixels.size());
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

} // namespace

ExamClient::ExamClient(ExamSession& session) : session_(session) {}

ExamClient::~ExamClient() {
    if (process_ && process_->started() && !process_->Wait(std::chrono::milliseconds(0))) {
        ::kill(process_->pid(), SIGTERM);
        process_->Wait(std::chrono::seconds(5));
    }
}

void ExamClient::HandOutExamPage(const std::string& button) {
    const std::string address = session_.ExamPageRunning(button);
    session_.Sim().SetReply(platform_sim::Endpoint::LoginAddress,
                            {200, R"({"status":true,"mes":"","msg":")" + address + "\"}"});
}

bool ExamClient::Start() {
    if (!desktop_.IsOpen()) {
        return false;
    }
    // The program dies with the test: a test that ends abruptly (a time-out, a fatal X error)
    // must not leave a full-screen exam window over the display for the next test to click on.
    // setpriv sets the death signal and becomes the program (same process id).
    process_ = std::make_unique<ChildProcess>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--pdeathsig", "KILL", "--",
                                 (ExamSession::BinFolder() / "QSExam").string()},
        session_.ProgramEnvironment(), session_.Root() / "qsexam");
    return process_->started();
}

void ExamClient::Signal(int signal) const {
    if (process_ && process_->started()) {
        ::kill(process_->pid(), signal);
    }
}

std::optional<int> ExamClient::WaitForExit(std::chrono::milliseconds timeout) {
    if (!process_) {
        return std::nullopt;
    }
    return process_->Wait(timeout);
}

std::string ExamClient::Log(const std::string& name) const {
    std::string text;
    std::error_code error;
    const fs::path folder = session_.DataFolder() / "log";
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string file = entry.path().filename().string();
        // Daily files are named "<yyyymmdd>_<name>".
        if (file.size() == name.size() + 9 && file.compare(9, std::string::npos, name) == 0) {
            text += ReadWholeFile(entry.path());
        }
    }
    return text;
}

bool ExamClient::WaitForLog(const std::string& name, const std::string& text,
                            std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!Contains(Log(name), text)) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

std::optional<ShownWindow> ExamClient::ExamWindow(std::chrono::milliseconds timeout) const {
    // The exam window covers the whole screen; the check window and the popups are smaller.
    return desktop_.WaitForWindow(
        Pid(),
        [](const ShownWindow& w) {
            return w.width > kCheckWidth && w.height > kCheckHeight && w.title != kConfirmTitle &&
                   w.title != kHintTitle;
        },
        timeout);
}

bool ExamClient::WaitForPixel(int x, int y, unsigned int color,
                              std::chrono::milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (desktop_.PixelAt(x, y) == color) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

std::optional<ShownWindow> ExamClient::CheckWindow(std::chrono::milliseconds timeout) const {
    return desktop_.WaitForWindow(
        Pid(),
        [](const ShownWindow& w) { return w.width == kCheckWidth && w.height == kCheckHeight; },
        timeout);
}

bool ExamClient::WaitForCheckEnd(ShownWindow& check, std::string& why) const {
    // The run takes some seconds (the clock check asks its servers); the button shows at its end.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
        // A window manager may still move the window after it first showed (the program asks
        // for its place once more when the manager put it elsewhere): look where it is now.
        if (const auto now = CheckWindow(std::chrono::milliseconds(0)); now) {
            check = *now;
        }
        const auto pixel = desktop_.PixelAt(check.x + kStartButtonX, check.y + kStartButtonY);
        if (pixel && (*pixel == kStartButtonFill || *pixel == kStartButtonHotFill)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            why = "the check never offered to start the exam";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

int ExamClient::SettledCheckRows(const ShownWindow& check) const {
    // check/ExamCheckUI.xml and ExamCheckUIListItemUI.xml: the list starts below the 148 px
    // header with an 8 px inset and ends above the 44 px footer; rows are 56 px high, and the
    // item's sign is drawn 40 + 10 + 30 px from the window's left edge, 30 px wide.
    constexpr int kListTop = 148 + 8;
    constexpr int kListBottom = kCheckHeight - 44;
    constexpr int kRowHeight = 56;
    constexpr int kSignLeft = 40 + 10 + 30 - 6;
    constexpr int kSignRight = kSignLeft + 30 + 12;
    auto settled_in = [&](int top) {
        for (int y = top + 8; y < top + kRowHeight - 8; y += 1) {
            for (int x = kSignLeft; x < kSignRight; ++x) {
                const auto pixel = desktop_.PixelAt(check.x + x, check.y + y);
                if (pixel &&
                    (*pixel == kPassedSign || *pixel == kWarningSign || *pixel == kFailedSign)) {
                    return true;
                }
            }
        }
        return false;
    };
    const int in_view = (kListBottom - kListTop) / kRowHeight;
    int settled = 0;
    for (int row = 0; row < in_view; ++row) {
        settled += settled_in(kListTop + row * kRowHeight) ? 1 : 0;
    }
    // The rows below the fold: the wheel over the list brings its end into view, where the last
    // rows end at the list's bottom edge.
    for (int turn = 0; turn < 10; ++turn) {
        desktop_.Wheel(check.x + kCheckWidth / 2, check.y + (kListTop + kListBottom) / 2, 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int hidden = kItemCount - in_view;
    for (int row = 0; row < hidden; ++row) {
        settled += settled_in(kListBottom - (row + 1) * kRowHeight) ? 1 : 0;
    }
    return settled;
}

bool ExamClient::EnterExam(std::string& why) {
    std::optional<ShownWindow> check;
    const auto shown_until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!check && std::chrono::steady_clock::now() < shown_until) {
        // The program runs once per user on a machine: a start while another QSExam runs ends
        // at once without a window.
        if (const auto code = process_->Wait(std::chrono::milliseconds(0)); code) {
            why = "QSExam ended at once with code " + std::to_string(*code) +
                  " (another QSExam of this user holds the single-instance lock?)";
            return false;
        }
        check = CheckWindow(std::chrono::milliseconds(500));
    }
    if (!check) {
        why = "the check window never showed";
        return false;
    }
    if (!WaitForCheckEnd(*check, why)) {
        return false;
    }
    desktop_.Click(check->x + kStartButtonX, check->y + kStartButtonY);
    // A run with warnings asks the candidate to confirm (ExamCheckHintUI.xml: a 400 × 250 box,
    // "确定" 121 × 37 at (210, 188) in it); a run without goes straight into the exam.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (ExamWindow(std::chrono::milliseconds(0))) {
            return true;
        }
        if (CoverWindow(std::chrono::milliseconds(0))) {
            ClickCoverButton(400, 250, 210 + 121 / 2, 188 + 37 / 2, std::chrono::seconds(10));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    why = "no exam window after the start was clicked";
    return false;
}

std::optional<ShownWindow> ExamClient::CoverWindow(std::chrono::milliseconds timeout) const {
    return desktop_.WaitForWindow(
        Pid(),
        [](const ShownWindow& w) {
            return w.width > kCheckWidth && w.height > kCheckHeight &&
                   (w.title == kConfirmTitle || w.title == kHintTitle);
        },
        timeout);
}

bool ExamClient::ClickCoverButton(int box_width, int box_height, int button_x, int button_y,
                                  std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    const auto cover = CoverWindow(timeout);
    if (!cover) {
        return false;
    }
    const int x = cover->x + (cover->width - box_width) / 2 + button_x;
    const int y = cover->y + (cover->height - box_height) / 2 + button_y;
    while (std::chrono::steady_clock::now() < until) {
        const auto fill = desktop_.PixelAt(x, y);
        if (fill && (*fill == kStartButtonFill || *fill == kStartButtonHotFill)) {
            desktop_.Click(x, y);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool ExamClient::ClickWidestRun(const ShownWindow& window, int top, int bottom,
                                unsigned int color) {
    int best_length = 0;
    int best_x = 0;
    int best_y = 0;
    for (int y = top; y < bottom; y += 4) {
        int run = 0;
        for (int x = 0; x < window.width; ++x) {
            if (desktop_.PixelAt(window.x + x, window.y + y) == color) {
                ++run;
                if (run > best_length) {
                    best_length = run;
                    best_x = x - run / 2;
                    best_y = y;
                }
            } else {
                run = 0;
            }
        }
    }
    if (best_length < 40) {
        return false;
    }
    desktop_.Click(window.x + best_x, window.y + best_y);
    return true;
}

bool ExamClient::ClickSettingsMenuRow(int row) {
    const auto exam = ExamWindow(std::chrono::seconds(5));
    if (!exam) {
        return false;
    }
    // MultiTabWebBrowerUI.xml: "设置" is the first 40 px slot of the 45 px bottom toolbar, 10 px
    // in from the left. The menu it opens is a window of its own, two 40 px rows high.
    desktop_.Click(exam->x + 10 + 20, exam->y + exam->height - 45 / 2);
    const auto menu = desktop_.WaitForWindow(
        Pid(),
        [&](const ShownWindow& w) {
            return w.id != exam->id && w.width < exam->width / 2 && w.height >= 80 &&
                   w.height < 200;
        },
        std::chrono::seconds(10));
    if (!menu) {
        return false;
    }
    // A click that comes before the menu takes input (a loaded machine) is lost: the row is
    // clicked again until the menu, which closes on a choice, has gone.
    for (int attempt = 0; attempt < 5; ++attempt) {
        desktop_.Click(menu->x + menu->width / 2, menu->y + menu->height * (2 * row + 1) / 4);
        if (desktop_.WaitForMapped(menu->id, false, std::chrono::seconds(3))) {
            return true;
        }
    }
    return false;
}

bool ExamClient::ExamPageShown(const ShownWindow& exam) const {
    const ShownWindow area = PageArea(exam);
    return ShowsPage(desktop_.PixelsIn(area.x, area.y, area.width, area.height));
}

bool ExamClient::WaitForExamPageAtRest(const ShownWindow& exam, std::chrono::milliseconds timeout,
                                       std::string& why) const {
    const ShownWindow area = PageArea(exam);
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::vector<unsigned int> last;
    int unchanged = 0;
    for (;;) {
        std::vector<unsigned int> now = desktop_.PixelsIn(area.x, area.y, area.width, area.height);
        const bool page = ShowsPage(now);
        const bool same = now == last;
        unchanged = page && same ? unchanged + 1 : 0;
        why = !page ? "the page is not drawn" : !same ? "the page keeps changing" : "";
        if (unchanged >= 4) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        last = std::move(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

bool ExamClient::ClickExamToolbarGap(const ShownWindow& exam) {
    const int x = exam.x + exam.width / 2;
    const int y = exam.y + exam.height - kToolbarHeight / 2;
    if (desktop_.PixelAt(x, y) != kToolbarFill) {
        return false;
    }
    desktop_.Click(x, y);
    return true;
}

bool ExamClient::ClickAnswerField(const ShownWindow& exam) {
    const ShownWindow area = PageArea(exam);
    const std::vector<unsigned int> pixels =
        desktop_.PixelsIn(area.x, area.y, area.width, area.height);
    if (pixels.empty()) {
        return false;
    }
    // The rows of the first white run at least as wide as the field, and that run's ends.
    int top = -1;
    int bottom = -1;
    int left = 0;
    int right = 0;
    for (int y = 0; y < area.height && bottom < 0; ++y) {
        int run = 0;
        int widest = 0;
        int end = 0;
        for (int x = 0; x < area.width; ++x) {
            run = pixels[static_cast<std::size_t>(y * area.width + x)] == 0xFFFFFFu ? run + 1 : 0;
            if (run > widest) {
                widest = run;
                end = x;
            }
        }
        if (widest >= kFieldWidth && top < 0) {
            top = y;
            left = end - widest + 1;
            right = end;
        } else if (widest < kFieldWidth && top >= 0) {
            // A white line is no field (a picture still being drawn may show one): the search
            // goes on below it.
            if (y - top >= kFieldHeight) {
                bottom = y;
            } else {
                top = -1;
            }
        }
    }
    if (bottom < 0) {
        return false;
    }
    desktop_.Click(area.x + (left + right) / 2, area.y + (top + bottom) / 2);
    return true;
}

bool ExamClient::AnswerReported(const std::function<bool(const std::string&)>& wanted) const {
    const auto callbacks = session_.Sim().PageCallbacks();
    return std::any_of(callbacks.begin(), callbacks.end(), [&](const auto& callback) {
        return callback.name == "answer" && wanted(callback.value);
    });
}

std::string ExamClient::Answers() const {
    std::string text;
    for (const auto& callback : session_.Sim().PageCallbacks()) {
        if (callback.name == "answer") {
            text += (text.empty() ? "'" : ", '") + callback.value + "'";
        }
    }
    return text.empty() ? "nothing" : text;
}

} // namespace qs::test
