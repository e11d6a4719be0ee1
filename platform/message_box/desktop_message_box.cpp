#include "platform/message_box/message_box.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace qs::platform {

namespace {

class DesktopMessageBox final : public MessageBox {
public:
    void Show(const std::string& text, const std::string& caption) override {
        // The display is looked for only when a box is needed, so a program that
        // never shows one never touches the display.
        if (gtk_init_check(nullptr, nullptr)) {
            ShowDialog(text, caption);
        } else {
            std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
            std::fflush(stderr);
        }
    }

private:
    static void ShowDialog(const std::string& text, const std::string& caption) {
        // An OK box without an icon, like a plain message box; "%s" keeps any
        // percent sign in the text from being read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
        gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
        gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        // Let the display see the window go before the caller carries on or ends.
        while (gtk_events_pending()) {
            gtk_main_iteration();
        }
    }
};

} // namespace

std::unique_ptr<MessageBox> CreateDesktopMessageBox() {
    return std::make_unique<DesktopMessageBox>();
}

} // namespace qs::platform
