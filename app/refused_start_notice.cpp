/*
 * Shows the refused-start notice over the program's own windows from the GLib main loop. Heard
 * answers at once and schedules OnShow as an idle source. pending_ holds that source's id until it
 * runs, and open_ is set while show_ runs. Both count as the notice being up for later starts. The
 * destructor drops a source not yet run.
 */
#include "app/refused_start_notice.h"

#include "ui/message_windows.h"

#include <glib.h>

RefusedStartNotice::RefusedStartNotice(std::function<bool()> mainWindowUp,
                                       std::function<void()> show)
    : mainWindowUp_(std::move(mainWindowUp)), show_(std::move(show)) {}

RefusedStartNotice::~RefusedStartNotice() {
    // pending_ is nonzero only between scheduling and OnShow, so removing it keeps OnShow from
    // running on a destroyed object.
    if (pending_ != 0) {
        g_source_remove(pending_);
    }
}

bool RefusedStartNotice::Heard() {
    if (open_ || pending_ != 0) {
        log_.Write("another start of the program was refused: the candidate's notice is up\r\n");
        return true;
    }
    if (!CanShow()) {
        log_.Write("another start of the program was refused: no notice over this program's "
                   "windows now (a message window is open, or the main window is not up); the "
                   "refused start shows its own box\r\n");
        return false;
    }
    log_.Write("another start of the program was refused: the candidate is told over this "
               "program's windows that it runs already\r\n");
    // At the priority of the program's own events: a busy page must not hold it back.
    pending_ = g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer self) { return OnShow(self); }, this, nullptr);
    return true;
}

bool RefusedStartNotice::CanShow() const {
    return mainWindowUp_ && mainWindowUp_() && show_ && !AnyHintUIOpen();
}

int RefusedStartNotice::OnShow(void* self) {
    auto* notice = static_cast<RefusedStartNotice*>(self);
    // Cleared first: from here on only open_ marks the notice as up, and the destructor leaves
    // this source alone.
    notice->pending_ = 0;
    // A message window may have opened since the answer: it is not closed for the notice.
    if (!notice->CanShow()) {
        notice->log_.Write("the refused start's notice was not shown: a message window opened "
                           "first, or the main window went\r\n");
        return G_SOURCE_REMOVE;
    }
    notice->open_ = true;
    // Starts heard while show_ runs see open_ and are answered that the notice shows.
    notice->show_();
    notice->open_ = false;
    return G_SOURCE_REMOVE;
}
