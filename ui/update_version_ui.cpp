/*
 * Fills the update prompt from its built layout and reports the candidate's choice to the delegate
 * before closing. SetUpdateTexts, run from InitWindow, keeps the three controls it finds in
 * members, and the press and wheel handlers later rely on the kept content box. Each label's own
 * layout text serves as the format for FormatLayoutText.
 */
#include "ui/update_version_ui.h"

#include "qs_version.h"
#include "ui/read_only_rich_edit_ui.h"

namespace {

// One wheel notch; a wheel delta divided by it gives whole notches.
constexpr UINT kWheelDelta = 120;

// Half-open test: a point on the right or bottom edge counts as outside.
bool Contains(const RECT& rect, POINT point) {
    return point.x >= rect.left && point.x < rect.right && point.y >= rect.top &&
           point.y < rect.bottom;
}

// The labels show markup: a version text cannot bring markup of its own into them.
std::wstring WithoutMarkup(std::wstring text) {
    // Brackets are dropped, not escaped: "4.2<b>" becomes "4.2b".
    std::erase_if(text, [](wchar_t c) { return c == L'<' || c == L'>'; });
    return text;
}

} // namespace

// One pass over the format: "%%" always becomes "%", and only the first "%s" takes value. Format
// "V%s (%s) 100%%" with value "4.2" gives "V4.2 (%s) 100%"; a trailing "%" or a pair such as "%d"
// is copied as it is.
std::wstring FormatLayoutText(const std::wstring& format, const std::wstring& value) {
    std::wstring result;
    bool inserted = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size()) {
            if (format[i + 1] == L'%') {
                result += L'%';
                ++i;
                continue;
            }
            if (format[i + 1] == L's' && !inserted) {
                result += value;
                inserted = true;
                ++i;
                continue;
            }
        }
        result += format[i];
    }
    return result;
}

CUpdateVersionUI::CUpdateVersionUI() = default;

CUpdateVersionUI::~CUpdateVersionUI() = default;

void CUpdateVersionUI::InitWindow() {
    m_pm.SetDPI(dpi_.load());
    CenterWindow();
    SetUpdateTexts();
}

void CUpdateVersionUI::SetUpdateTexts() {
    // A name missing from the layout leaves its member null, and the later handlers then skip that
    // control.
    hint_label_ = m_pm.FindControl(L"hint_label");
    if (hint_label_ != nullptr) {
        hint_label_->SetText(FormatLayoutText(hint_label_->GetText(), QS_VERSION_WTEXT));
    }
    title_label_ = m_pm.FindControl(L"title_label");
    if (title_label_ != nullptr) {
        title_label_->SetText(
            FormatLayoutText(title_label_->GetText(), WithoutMarkup(new_version_)));
    }
    content_box_ = m_pm.FindControl(L"content_redit");
    if (content_box_ != nullptr) {
        content_box_->SetText(update_content_);
    }
}

void CUpdateVersionUI::Notify(dui::TNotifyUI& msg) {
    dui::WindowImplBase::Notify(msg);
}

void CUpdateVersionUI::OnClick(dui::TNotifyUI& msg) {
    // Without a sender the name is empty and matches neither button.
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName() : std::wstring();
    if (name == L"cancale_btn" || name == L"update_btn") {
        // The answer goes first, so the hub has it before the window's closing reaches it.
        if (delegate_ != nullptr) {
            delegate_->OnUpdateAnswer(name == L"update_btn" ? 1 : 0);
        }
        Close(1);
    }
    // The base's click handling runs for every click, the two buttons included.
    dui::WindowImplBase::OnClick(msg);
}

LRESULT CUpdateVersionUI::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    return dui::WindowImplBase::HandleMessage(message, wparam, lparam);
}

LRESULT CUpdateVersionUI::OnLButtonDown(UINT message, WPARAM wparam, LPARAM lparam, bool& handled) {
    // The press's own point stands for the cursor position, in client coordinates.
    const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    // Returning 1 here keeps a press inside the content box away from the base's handling.
    if (content_box_ != nullptr && Contains(content_box_->GetPos(), point)) {
        return 1;
    }
    return dui::WindowImplBase::OnLButtonDown(message, wparam, lparam, handled);
}

LRESULT CUpdateVersionUI::HandleCustomMessage(UINT message, WPARAM wparam, LPARAM lparam,
                                              bool& handled) {
    const LRESULT result =
        CQSExamSystemBaseUI::HandleCustomMessage(message, wparam, lparam, handled);
    // Only a wheel message the base left unhandled is taken; in every other case the base's answer
    // stands.
    if (handled || message != WM_MOUSEWHEEL || content_box_ == nullptr) {
        return result;
    }
    // The wheel message carries its point in screen coordinates, like the desktop's.
    POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ScreenToClient(hwnd_, &point);
    if (!Contains(content_box_->GetPos(), point)) {
        return result;
    }
    // The signed high word is the delta: 240 gives -2 notches, and a partial 60 gives 0, yet the
    // message is still marked handled.
    const auto delta = static_cast<short>((wparam >> 16) & 0xFFFF);
    if (auto* box = dynamic_cast<CReadOnlyRichEditUI*>(content_box_); box != nullptr) {
        box->ScrollByNotches(-delta / static_cast<int>(kWheelDelta));
    }
    handled = true;
    return 0;
}

dui::CControlUI* CUpdateVersionUI::CreateControl(const std::wstring& class_name) {
    // RichEdit elements become the read-only box that the wheel handler's cast needs; every other
    // class goes to the base.
    if (class_name == L"RichEdit") {
        return new CReadOnlyRichEditUI;
    }
    return CQSExamSystemBaseUI::CreateControl(class_name);
}
