#pragma once

// A GTK window that takes the desktop's pointer (an active pointer grab of the program's own
// connection) while the exam is locked: no other program can grab the pointer, and a click that
// lands on a window of another program (one that slipped over the exam for a moment) reaches
// nobody. The grab reports the program's own windows' events to them as usual (the face check,
// the hints, the monitor and the message boxes keep working). A grab of the program's own (a
// popup menu of the page) may take its place for a while and is left alone; asking again takes
// the pointer back once it is free.

#include <gtk/gtk.h>

namespace dui {

class GtkPointerHold {
public:
    explicit GtkPointerHold(GtkWidget* window);
    // Lets the pointer go.
    ~GtkPointerHold();
    GtkPointerHold(const GtkPointerHold&) = delete;
    GtkPointerHold& operator=(const GtkPointerHold&) = delete;

    // hold: takes the pointer unless the program holds it already (this window or a popup);
    // false lets it go. Answers whether the program holds the pointer now.
    bool Hold(bool hold);
    // A window of the program is to hold the pointer and its last try was refused because
    // another program holds it (a grab of its own), not because the window was not shown.
    static bool TakenByAnotherProgram();

private:
    GdkDevice* Pointer() const;

    GtkWidget* window_;
    // This window's grab was taken and not let go since (the server may have ended it since).
    bool held_ = false;
};

} // namespace dui
