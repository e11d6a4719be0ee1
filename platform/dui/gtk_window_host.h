#pragma once

// The GTK 3 window host: each window of the kit becomes an undecorated GTK window that follows
// the window registry (position, size, visibility, keep-above, title) and turns mouse and key
// events into window messages. Message boxes become GTK dialogs.

namespace dui {

// Opens the display and installs the GTK hosts and message boxes for windows created from now
// on. Answers false, installing nothing, when no display can be opened.
bool InstallGtkWindowHosts();

} // namespace dui
