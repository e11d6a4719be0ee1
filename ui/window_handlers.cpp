/*
 * Supplies message handling shared by the program's windows: building a window from the skin zip
 * at creation, keeping message windows from being hidden, blocking the closing keys and rescaling
 * on DPI changes. Each helper works through the window's handle and paint manager;
 * RefuseHideCommon carries both public refuse-hide forms.
 */
#include "ui/window_handlers.h"

#include "foundation/log_writer.h"
#include "foundation/text_helpers.h"
#include "platform/dui/containers.h"
#include "platform/dui/controls.h"
#include "platform/dui/dialog_builder.h"
#include "platform/dui/resource_zip.h"
#include "platform/win/message_box.h"
#include "platform/win/virtual_keys.h"

namespace {

bool AsksToHide(UINT message, LPARAM lparam) {
    if (message != WM_WINDOWPOSCHANGING || lparam == 0) {
        return false;
    }
    // The lParam is read as a WINDOWPOS only after the message and null checks.
    return (reinterpret_cast<const WINDOWPOS*>(lparam)->flags & SWP_HIDEWINDOW) != 0;
}

bool RefuseHideCommon(dui::WindowImplBase& window, UINT message, WPARAM wparam, LPARAM lparam,
                      LRESULT& result, bool finish_dpi) {
    const HWND hwnd = window.GetHWND();
    switch (message) {
    case WM_CLOSE:
        // The window vanishes at once, before the kit takes it down.
        SetWindowPos(hwnd, HWND_BOTTOM, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW | SWP_NOCOPYBITS | SWP_NOACTIVATE);
        MoveWindow(hwnd, 0, 0, 0, 0, true);
        // Answering false lets the kit still close the window it has just hidden.
        return false;
    case WM_WINDOWPOSCHANGING:
        if (AsksToHide(message, lparam)) {
            // Clearing only the hide flag lets the rest of the requested position change go ahead.
            reinterpret_cast<WINDOWPOS*>(lparam)->flags &= ~SWP_HIDEWINDOW;
            result = 0;
            return true;
        }
        return false;
    case WM_DPICHANGED:
        MessageWindowDpiChanged(window, wparam, lparam);
        // This flag alone separates RefuseHideHandleMessage from RefuseHideHandleMessage2.
        if (finish_dpi) {
            result = 1;
            return true;
        }
        return false;
    default:
        return false;
    }
}

} // namespace

LRESULT OnCreateFromZipSkin(dui::WindowImplBase& window) {
    const HWND hwnd = window.GetHWND();
    // The caption bit is cleared on an unsigned copy of the style, and child and sibling clipping
    // are added.
    const auto style = static_cast<std::uint32_t>(GetWindowLong(hwnd, GWL_STYLE));
    SetWindowLong(hwnd, GWL_STYLE,
                  static_cast<long>((style & ~WS_CAPTION) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN));
    RECT client;
    GetClientRect(hwnd, &client);
    // A client rectangle always starts at 0,0, so the window goes to 0,0 with its old client size;
    // SWP_FRAMECHANGED applies the new style.
    SetWindowPos(hwnd, nullptr, static_cast<int>(client.left), static_cast<int>(client.top),
                 static_cast<int>(client.right - client.left),
                 static_cast<int>(client.bottom - client.top), SWP_FRAMECHANGED);

    dui::CPaintManagerUI& pm = window.GetPaintManager();
    pm.Init(hwnd, window.GetManagerName());
    // The window's filter sees messages before the paint manager handles them.
    pm.AddPreMessageFilter(&window);

    const auto zip = dui::FindResource(L"IDR_ZIPRES", L"ZIPRES");
    if (!zip || zip->data == nullptr || zip->size == 0) {
        // Returning 0 here lets creation succeed with no layout, and InitWindow never runs.
        return 0;
    }
    // The zip is set on the paint manager class before the builder reads the skin file from it.
    dui::CPaintManagerUI::SetResourceZip(zip->data, zip->size);

    dui::CDialogBuilder builder;
    // The window is also the builder's callback, so its CreateControl override makes custom
    // controls such as the update prompt's box.
    dui::CControlUI* root = builder.Create(window.GetSkinFile(), &window, &pm);
    if (root == nullptr) {
        // The original ended the whole process here, which in the middle of an exam loses the
        // exam; only this window is given up.
        WriteLog(L"window.txt", "OnCreateFromZipSkin | 加载资源文件失败 | " +
                                    WideToUtf8(window.GetSkinFile()) + " | " +
                                    builder.GetLastError());
        MessageBoxW(nullptr, L"加载资源文件失败", L"Duilib", MB_OK | MB_ICONERROR);
        return -1;
    }
    // Root first, then notifications, then InitWindow: InitWindow's FindControl calls need the
    // attached tree.
    pm.AttachDialog(root);
    pm.AddNotifier(&window);
    window.InitWindow();
    return 0;
}

bool RefuseHideHandleMessage(dui::WindowImplBase& window, UINT message, WPARAM wparam,
                             LPARAM lparam, LRESULT& result) {
    return RefuseHideCommon(window, message, wparam, lparam, result, true);
}

bool RefuseHideHandleMessage2(dui::WindowImplBase& window, UINT message, WPARAM wparam,
                              LPARAM lparam, LRESULT& result) {
    return RefuseHideCommon(window, message, wparam, lparam, result, false);
}

LRESULT BlockCloseKeysMessageHandler(dui::WindowImplBase& window, UINT message, WPARAM wparam,
                                     LPARAM lparam, bool& handled) {
    // handled is overwritten: true only for these four key presses, false for every other message,
    // whatever the caller passed in.
    handled = (message == WM_KEYDOWN && (wparam == VK_ESCAPE || wparam == VK_RETURN)) ||
              (message == WM_SYSKEYDOWN && (wparam == VK_F4 || wparam == VK_TAB));
    // The qualified call runs the kit's MessageHandler directly, without virtual dispatch back
    // into a derived override.
    return window.dui::WindowImplBase::MessageHandler(message, wparam, lparam, handled);
}

void MessageWindowDpiChanged(dui::WindowImplBase& window, WPARAM wparam, LPARAM lparam) {
    dui::CPaintManagerUI& pm = window.GetPaintManager();
    // The low word is the new DPI, for example 144 at 150 percent scaling.
    const int dpi = static_cast<int>(LOWORD(wparam));
    pm.SetDPI(dpi);
    pm.ResetDPIAssets();
    if (lparam != 0) {
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(
            window.GetHWND(), nullptr, static_cast<int>(suggested->left),
            static_cast<int>(suggested->top), static_cast<int>(suggested->right - suggested->left),
            static_cast<int>(suggested->bottom - suggested->top), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // NeedUpdate on the root makes the whole tree lay out again at the new DPI.
    if (pm.GetRoot() != nullptr) {
        pm.GetRoot()->NeedUpdate();
    }
    // A control named by the DPI, such as "144", is selected only when it is an option.
    if (auto* option = dynamic_cast<dui::COptionUI*>(pm.FindControl(std::to_wstring(dpi)));
        option != nullptr) {
        option->Selected(true);
    }
}

std::wstring MessageWindowSkinFolder() {
    // Always the same fixed folder name.
    return L"Skin";
}
