// The desktop box on a real display: the dialog that appears is inspected and
// answered from a timer on the box's own modal loop.

#include "platform/message_box/message_box.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct SeenDialog {
    int dialogs = 0;
    std::string title;
    std::string text;
    GtkMessageType type = GTK_MESSAGE_ERROR;
    bool visible = false;
    bool modal = false;
    bool has_ok = false;
};

// Finds the message dialog among the top-level windows, notes what it shows
// and presses OK; keeps polling until the dialog is up.
gboolean InspectAndClose(gpointer data) {
    auto* seen = static_cast<SeenDialog*>(data);
    GtkWidget* dialog = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        if (GTK_IS_MESSAGE_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
            ++seen->dialogs;
            dialog = GTK_WIDGET(item->data);
        }
    }
    g_list_free(toplevels);
    if (dialog == nullptr) {
        return G_SOURCE_CONTINUE;
    }
    seen->title = gtk_window_get_title(GTK_WINDOW(dialog));
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, "message-type", &seen->type, nullptr);
    seen->text = text != nullptr ? text : "";
    g_free(text);
    seen->visible = gtk_widget_get_visible(dialog);
    seen->modal = gtk_window_get_modal(GTK_WINDOW(dialog));
    seen->has_ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return G_SOURCE_REMOVE;
}

TEST(DesktopMessageBoxDisplay, ShowsModalOkDialogWithCaptionAndTextUntilClosed) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X display";
    const auto box = qs::platform::CreateDesktopMessageBox();
    SeenDialog seen;
    g_timeout_add(50, InspectAndClose, &seen);

    testing::internal::CaptureStderr();
    box->Show("当前设备未检测到 100% %s", "qsExam");
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(seen.dialogs, 1);
    EXPECT_EQ(seen.title, "qsExam");
    EXPECT_EQ(seen.text, "当前设备未检测到 100% %s");
    EXPECT_EQ(seen.type, GTK_MESSAGE_OTHER);
    EXPECT_TRUE(seen.visible);
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.has_ok);
    EXPECT_EQ(err.find("qsExam:"), std::string::npos) << "a display was there: " << err;

    // Once closed, the box is gone from the screen.
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        EXPECT_FALSE(GTK_IS_MESSAGE_DIALOG(item->data) &&
                     gtk_widget_get_visible(GTK_WIDGET(item->data)));
    }
    g_list_free(toplevels);
}

} // namespace
