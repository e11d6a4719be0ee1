/*
 * Drives the exam environment check window. BuildCheckList makes one row per enabled item and
 * clears the settled statuses. Per-item results and the final summary arrive as posted records,
 * and HandleCustomMessage takes ownership of them. Each result updates a row's text and icon, the
 * running-item header and the percentage; the summary sets the overall header and buttons. The
 * stored final result gates StartExamClicked, and a re-check resets it before the check runs
 * again. Close, help, camera test and start are passed on to the delegate or to the injected shell
 * and confirmation callables.
 */
#include "ui/exam_check_ui.h"

#include "foundation/file_helpers.h"
#include "foundation/log_writer.h"
#include "foundation/public_function.h"
#include "foundation/text_helpers.h"
#include "platform/dui/containers.h"
#include "platform/dui/dialog_builder.h"
#include "platform/win/profile_file.h"
#include "qs_version.h"
#include "ui/message_windows.h"
#include "ui/window_messages.h"

#include <algorithm>

namespace {

constexpr wchar_t kRowLayout[] = L"check/ExamCheckUIListItemUI.xml";
constexpr std::uint32_t kWarningColor = 0xFFFD8737;
constexpr std::uint32_t kFailedColor = 0xFFFF6D6D;
constexpr std::uint32_t kPassedColor = 0xFF01A89E;
constexpr std::uint32_t kRunningColor = 0xFF01A89E;
constexpr char kDefaultHelpUrl[] = "https://pan.qsexam.net/share/exam-check-help";

struct RowLook {
    const wchar_t* sign; // drawn in place of the item's picture
    const wchar_t* hint;
};

// Indexed by check item number, so its order must match the item numbering. Each entry gives the
// sign drawn in the row and the tooltip of the row's help label.
const RowLook kRows[kCheckItemCount] = {
    {L"网", L"检测是否能正常联网,访问考试地址"},
    {L"摄", L"检测是否能读取到摄像头,可点击运行按钮进行画面测试是否正常"},
    {L"时", L"检测当前时间是否正确,若时间相差过大可能影响考试"},
    {L"冲", L"检测是否运行冲突类软件,此类软件可能存在误删文件行为,考试时需退出"},
    {L"文", L"检测是否缺少文件"},
    {L"输", L"检测是否能读取到输入法信息"},
    {L"虚", L"检测是否运行虚拟机"},
    {L"像", L"检测电脑是否存在虚拟摄像头,此项不影响考试,选择摄像头时不勾选虚拟摄像头即可"},
    {L"屏", L"检测电脑是否存在多个显示设备"},
    {L"远", L"检测是否为远程桌面"},
};

// The sign and colour standing for a status (the pictures pass, canPass and noPass).
const wchar_t* StatusSign(int status) {
    // Any status other than failed, warning or passed-with-notice, passed included, gets the tick.
    switch (status) {
    case kCheckFailed:
        return L"✕";
    case kCheckWarning:
    case kCheckPassedWithNotice:
        return L"!";
    default:
        return L"✓";
    }
}

std::uint32_t StatusColor(int status) {
    switch (status) {
    case kCheckFailed:
        return kFailedColor;
    case kCheckWarning:
    case kCheckPassedWithNotice:
        return kWarningColor;
    default:
        return kPassedColor;
    }
}

// Texts from outside (product and camera names) go into labels that read no markup; this keeps
// a name from bringing markup into the one label that does.
std::wstring WithoutMarkup(std::wstring text) {
    // Only angle brackets are removed: a camera named "<b>Cam</b>" is shown as "bCam/b".
    std::erase_if(text, [](wchar_t c) { return c == L'<' || c == L'>'; });
    return text;
}

dui::CControlUI* Sub(dui::CControlUI* row, const wchar_t* name) {
    // Returns null when the row is not a container, so every caller checks the result.
    auto* container = dynamic_cast<dui::CContainerUI*>(row);
    return container != nullptr ? container->FindSubControl(name) : nullptr;
}

} // namespace

CExamCheckUI::CExamCheckUI() = default;

CExamCheckUI::~CExamCheckUI() = default;

std::string CExamCheckUI::HelpUrl() {
    const std::string configured = qs::win::GetProfileString(
        "exam_check", "help_url", "", 2048, WideToAnsi(GetExeFolder()) + "services.ini");
    return configured.rfind("https://", 0) == 0 ? configured : kDefaultHelpUrl;
}

void CExamCheckUI::InitWindow() {
    // The DPI is set before the list is built, since TextWidth converts with it.
    m_pm.SetDPI(dpi_.load());
    if (auto* version = m_pm.FindControl(L"version_label")) {
        version->SetText(std::wstring(L"版本:V") + QS_VERSION_WTEXT);
    }
    check_list_ = m_pm.FindControl(L"check_list");
    BuildCheckList();
}

void CExamCheckUI::Notify(dui::TNotifyUI& msg) {
    if (msg.sType == L"windowinit" && delegate_ != nullptr) {
        // The first check run starts once the window is initialised; the re-check button starts
        // later runs.
        delegate_->OnCheckRun(true);
    }
    dui::WindowImplBase::Notify(msg);
}

void CExamCheckUI::OnClick(dui::TNotifyUI& msg) {
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : std::wstring();
    // The close button acts like a system close: the run is stopped and the delegate is told the
    // exam does not start.
    if (name == L"checkCloseBtn") {
        if (delegate_ != nullptr) {
            delegate_->OnCheckRun(false);
            delegate_->OnStartExam(false);
        }
    } else if (name == L"helpBtn") {
        std::string error;
        // Without a shell the page is not opened, and the log gets an empty error text.
        if (shell_ == nullptr || !shell_->OpenUri(HelpUrl(), error)) {
            WriteLog(L"exam_check.txt",
                     FormatString("fun:[CExamCheckUI::OnClick],help page not opened:[%s]",
                                  error.c_str()));
        }
    } else if (name == L"startExamBtn") {
        StartExamClicked();
    } else if (name == L"againCheckBtn") {
        // The order matters. The header is reset first, which also clears the stored result, and
        // the rows are rebuilt before the delegate starts the new run, so the new run's results
        // find fresh rows.
        ShowOverallResult(L"", kCheckRunning, 0);
        BuildCheckList();
        if (delegate_ != nullptr) {
            delegate_->OnCheckRun(true);
        }
    } else if (name == L"cameraTestBtn") {
        if (delegate_ != nullptr) {
            delegate_->OnCameraTest();
        }
    }
    dui::WindowImplBase::OnClick(msg);
}

void CExamCheckUI::StartExamClicked() {
    // The rule holds whatever reaches this point: after a failure, or before any result, the
    // exam does not start, even if the button were clicked while hidden.
    if (!ExamCheckAllowsStart(last_result_)) {
        return;
    }
    // A result recorded as passed starts the exam at once; any other result that reaches here asks
    // first.
    if (passed_) {
        if (delegate_ != nullptr) {
            delegate_->OnStartExam(true);
        }
        return;
    }
    const std::wstring question = L"可能影响部分功能，是否仍进入考试";
    // When set, the injected confirm_ is used in place of the modal hint window. Both return an
    // answer code, and only code 2 starts the exam.
    const int answer =
        confirm_ ? confirm_(question, hwnd_) : CExamCheckHintUI::ShowExamCheckHint(question, hwnd_);
    if (answer == 2) {
        if (delegate_ != nullptr) {
            delegate_->OnStartExam(true);
        }
        return;
    }
    // Any other answer keeps the candidate in the check window, which is raised back to the top of
    // the z-order if it still exists.
    if (IsWindow(hwnd_)) {
        SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
}

LRESULT CExamCheckUI::OnSysCommand(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    // The low four bits of wparam are for system use, hence the mask. The close is marked handled,
    // so the window stays open and the delegate decides what happens.
    if ((wparam & 0xFFF0u) == SC_CLOSE) {
        if (delegate_ != nullptr) {
            delegate_->OnCheckRun(false);
            delegate_->OnStartExam(false);
        }
        handled = true;
        return 0;
    }
    return CQSExamSystemBaseUI::OnSysCommand(message, wparam, lparam, handled);
}

LRESULT CExamCheckUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                          bool& handled) {
    if (message == WM_CHECK_ITEM_RESULT) {
        // TakeRecord takes ownership of the record posted in lparam, so the record is freed when
        // this scope ends. The message counts as handled even when no record came.
        if (std::unique_ptr<CheckItemResult> result = TakeRecord<CheckItemResult>(lparam)) {
            OnCheckItemResult(*result);
        }
        handled = true;
        return 0;
    }
    if (message == WM_CHECK_FINISHED) {
        if (std::unique_ptr<CheckSummary> summary = TakeRecord<CheckSummary>(lparam)) {
            OnCheckFinished(*summary);
        }
        handled = true;
        return 0;
    }
    return CQSExamSystemBaseUI::HandleCustomMessage(message, wparam, lparam, handled);
}

void CExamCheckUI::BuildCheckList() {
    // Both maps are cleared, so the percentage restarts from 0 and later results cannot find stale
    // rows.
    rows_.clear();
    settled_.clear();
    if (auto* list = dynamic_cast<dui::CContainerUI*>(check_list_)) {
        list->RemoveAll();
    }
    for (int item = 0; item < kCheckItemCount; ++item) {
        if (CPublicFunction::IsCheckItemEnabled(item)) {
            AddCheckRow(item);
        }
    }
}

void CExamCheckUI::AddCheckRow(int item) {
    auto* list = dynamic_cast<dui::CContainerUI*>(check_list_);
    if (list == nullptr) {
        return;
    }
    dui::CDialogBuilder builder;
    dui::CControlUI* row = builder.Create(kRowLayout, this, &m_pm, nullptr);
    if (row == nullptr) {
        return;
    }
    list->Add(row);
    rows_[item] = row;
    // The tag stores the item number, which SetRowResult reads back to tell the camera row apart.
    row->SetTag(static_cast<std::uintptr_t>(item));
    if (auto* sign = Sub(row, L"item_sign_label")) {
        sign->SetText(kRows[item].sign);
    }
    if (auto* name = Sub(row, L"check_name_label")) {
        name->SetText(ExamCheckItemName(item));
    }
    if (auto* hint = Sub(row, L"help_hint_label")) {
        hint->SetToolTip(kRows[item].hint);
    }
    if (auto* text = Sub(row, L"hint_label")) {
        // The camera row swaps the plain hint for the cameraTestHor strip, and SetRowResult writes
        // its text to hint_label2 instead.
        text->SetVisible(item != kCheckCamera);
    }
    if (auto* camera = Sub(row, L"cameraTestHor")) {
        camera->SetVisible(item == kCheckCamera);
    }
}

void CExamCheckUI::OnCheckItemResult(const CheckItemResult& result) {
    const auto row = rows_.find(result.index);
    // Results for items with no row, because they are switched off or out of range, are dropped.
    if (result.index < 0 || result.index >= kCheckItemCount || row == rows_.end()) {
        return;
    }
    if (result.status == kCheckRunning) {
        ShowRunningItem(result.index);
        SetRowStatusIcon(row->second, kCheckRunning);
        return;
    }
    SetRowResult(row->second, result.text, result.status);
    SetRowStatusIcon(row->second, result.status);
    // settled_ is keyed by item, so a repeated result for the same item does not raise the
    // percentage twice.
    settled_[result.index] = result.status;
    // The next item shown as running is the next one that has a row: with an item switched off
    // in between, the header still names what is really being checked.
    for (int next = result.next; next >= 0 && next < kCheckItemCount; ++next) {
        // For example, if item 2 settles with next set to 3, item 3 is switched off and item 4 has
        // a row, then item 4 is shown as running. If no later item has a row, the header keeps the
        // last name it showed.
        const auto found = rows_.find(next);
        if (found != rows_.end()) {
            ShowRunningItem(next);
            SetRowStatusIcon(found->second, kCheckRunning);
            break;
        }
    }
    ShowProgress();
}

void CExamCheckUI::ShowRunningItem(int item) {
    if (auto* label = m_pm.FindControl(L"check_label")) {
        label->SetText(FormatWideString(L"正在检测的项目:%ls", ExamCheckItemName(item)));
    }
    ShowProgress();
}

void CExamCheckUI::ShowProgress() {
    // The share of the shown items already settled, so the number moves with the real work.
    const int total = std::max<int>(1, static_cast<int>(rows_.size()));
    // Integer division rounds down: 3 settled out of 7 rows gives 42. With no rows the divisor is
    // 1, so 0 is shown.
    const int percent = static_cast<int>(settled_.size()) * 100 / total;
    if (auto* progress = m_pm.FindControl(L"progress_label")) {
        progress->SetTextColor(kRunningColor);
        progress->SetFont(3);
        // Font 3 is used for the number and font 1 for the sign; the doubled percent in the format
        // gives one literal %.
        progress->SetText(FormatWideString(L"<f 3>%d</f><f 1>%%</f>", percent));
    }
}

void CExamCheckUI::SetRowStatusIcon(dui::CControlUI* row, int status) {
    dui::CControlUI* running = Sub(row, L"status_gif");
    dui::CControlUI* icon = Sub(row, L"icon_label");
    if (status == kCheckRunning) {
        if (running != nullptr) {
            running->SetVisible(true);
        }
        if (icon != nullptr) {
            icon->SetVisible(false);
        }
        return;
    }
    if (running != nullptr) {
        running->SetVisible(false);
    }
    if (icon != nullptr) {
        icon->SetVisible(true);
        icon->SetText(StatusSign(status));
        icon->SetTextColor(StatusColor(status));
    }
}

int CExamCheckUI::TextWidth(dui::CControlUI* control, int available, int height) {
    // EstimateSize answers in pixels at the current DPI, and the result is scaled to 96-DPI layout
    // units: 150 pixels at 144 DPI become 100.
    const SIZE size = control->EstimateSize({available, height});
    const int dpi = std::max(1, m_pm.GetDPI());
    return static_cast<int>(size.cx) * 96 / dpi;
}

void CExamCheckUI::SetRowResult(dui::CControlUI* row, const std::wstring& text, int status) {
    const std::wstring shown = WithoutMarkup(text);
    if (auto* name = Sub(row, L"check_name_label")) {
        // The name label gets a fixed width equal to its text width, measured within 1000 units.
        name->SetFixedWidth(TextWidth(name, 1000, std::max(1, name->GetHeight())));
    }
    const bool camera_row = row->GetTag() == static_cast<std::uintptr_t>(kCheckCamera);
    dui::CControlUI* label = Sub(row, camera_row ? L"hint_label2" : L"hint_label");
    if (label != nullptr) {
        label->SetText(shown);
        label->SetToolTip(shown);
        // A passed result keeps the label's layout colour; every other status takes its status
        // colour.
        if (status != kCheckPassed) {
            label->SetTextColor(StatusColor(status));
        }
        if (camera_row) {
            label->SetFixedWidth(TextWidth(label, 1000, 30));
        }
    }
    // The test button and its prompt change only when the camera name list is non-empty; otherwise
    // they are left as they are.
    if (camera_row && camera_names_ && !camera_names_().empty()) {
        if (auto* button = Sub(row, L"cameraTestBtn")) {
            button->SetVisible(true);
        }
        if (auto* hint = Sub(row, L"cameraTest_hint_label")) {
            hint->SetText(L"若考试需要使用摄像头,请点击运行");
            hint->SetToolTip(L"若考试需要使用摄像头,请点击运行");
            hint->SetFixedWidth(TextWidth(hint, 1000, 30));
        }
    }
}

void CExamCheckUI::OnCheckFinished(const CheckSummary& summary) {
    ShowOverallResult(summary.summary, summary.result, summary.count);
    // Passed-with-notice counts as passed, so the exam then starts without the confirmation.
    passed_ = summary.result == kCheckPassed || summary.result == kCheckPassedWithNotice;
    last_result_ = summary.result;
}

void CExamCheckUI::SetResultButtons(bool start, bool again) {
    if (auto* button = m_pm.FindControl(L"startExamBtn")) {
        button->SetVisible(start);
    }
    if (auto* button = m_pm.FindControl(L"againCheckBtn")) {
        button->SetVisible(again);
    }
    // With neither button shown, the box keeps its previous width. It gets 240 for both buttons
    // and 112 for one.
    if (start || again) {
        if (auto* box = m_pm.FindControl(L"check_btn_ver")) {
            box->SetFixedWidth(start && again ? 240 : 112);
        }
    }
}

void CExamCheckUI::ShowOverallResult(const std::wstring& summary, int result, int count) {
    // Both buttons are hidden first, and each final status then shows its own: start only on a
    // pass, start and re-check on a warning, and re-check only on a failure.
    SetResultButtons(false, false);
    const wchar_t* sign = L"";
    std::uint32_t color = kRunningColor;
    const wchar_t* title = L"正在检测,请稍后...";
    const wchar_t* subtitle = L"";
    switch (result) {
    case kCheckPassed:
    case kCheckPassedWithNotice:
        sign = L"✓";
        color = kPassedColor;
        title = L"检测通过";
        subtitle = L"检测完成";
        SetResultButtons(true, false);
        break;
    case kCheckWarning:
        sign = L"!";
        color = kWarningColor;
        title = L"检测未通过";
        SetResultButtons(true, true);
        break;
    case kCheckFailed:
        sign = L"✕";
        color = kFailedColor;
        title = L"检测未通过";
        SetResultButtons(false, true);
        break;
    default:
        // A reset: the header starts over, and the exam cannot start until a result comes.
        last_result_ = kCheckRunning;
        passed_ = false;
        break;
    }
    if (auto* progress = m_pm.FindControl(L"progress_label")) {
        progress->SetTextColor(color);
        progress->SetBorderColor(color);
        progress->SetFont(4);
        progress->SetText(result == kCheckRunning ? L"<f 3>0</f><f 1>%</f>" : sign);
    }
    dui::CControlUI* title_label = m_pm.FindControl(L"title_label");
    dui::CControlUI* check_label = m_pm.FindControl(L"check_label");
    dui::CControlUI* abnormal = m_pm.FindControl(L"yc_hor");
    if (title_label != nullptr) {
        title_label->SetText(title);
    }
    // The title is set whenever its label exists, but the width work needs all three labels.
    if (title_label == nullptr || check_label == nullptr || abnormal == nullptr) {
        return;
    }
    int width = TextWidth(title_label, 600, 20);
    if (result == kCheckWarning || result == kCheckFailed) {
        check_label->SetVisible(false);
        abnormal->SetVisible(true);
        // For a warning or failure, the width is the title's width, or, if larger, 40 plus the
        // widths of the count label and the detail label.
        int line = 40;
        if (auto* label = m_pm.FindControl(L"yc_label")) {
            label->SetText(FormatWideString(L"检测到%d项异常", count));
            const int label_width = TextWidth(label, 600, 20);
            line += label_width;
        }
        if (auto* help = m_pm.FindControl(L"yc_help_label")) {
            help->SetToolTip(L"红色：影响运行的项,需要调整后才能进入考试\r\n"
                             L"黄色：可能对部分考试功能有影响,但不影响普通考试以及程序运行。例如："
                             L"未检测到摄像头,此项异常如果考试没有要求要摄像头抓拍可以忽略,"
                             L"点击右方进入考试即可");
        }
        if (auto* detail = m_pm.FindControl(L"yc_detail_label")) {
            detail->SetText(summary);
            const int detail_width = TextWidth(detail, 500, 20);
            line += detail_width;
        }
        width = std::max(width, line);
    } else {
        check_label->SetVisible(true);
        abnormal->SetVisible(false);
        check_label->SetText(subtitle);
        width = std::max(width, TextWidth(check_label, 600, 20));
    }
    // The widest of these, at most 600, sizes the hint box, with 20 added.
    width = std::min(width, 600);
    if (auto* hint = m_pm.FindControl(L"hint_ver")) {
        const int dpi = std::max(1, m_pm.GetDPI());
        hint->SetFixedWidth(width * 96 / dpi + 20);
    }
}
