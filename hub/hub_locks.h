#pragma once

// The hub's process-wide locks. They are never destroyed, so that a function-local singleton
// destroyed at process exit may still take them; a std::mutex needs no run-time construction, so
// their order of creation does not matter either.

#include <mutex>

// Guards the hub's login user record.
std::mutex& LoginUserDetailLock();
// Held for the whole of opening or updating the face-monitor window; the face controller's
// settings locks are taken inside it, never the other way round.
std::recursive_mutex& FaceMonitorWindowLock();
