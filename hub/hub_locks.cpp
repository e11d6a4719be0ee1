/*
 * Creates each process-wide lock on its first call and never destroys it.
 */
#include "hub/hub_locks.h"

std::mutex& LoginUserDetailLock() {
    static std::mutex& lock = *new std::mutex;
    return lock;
}

std::recursive_mutex& FaceMonitorWindowLock() {
    static std::recursive_mutex& lock = *new std::recursive_mutex;
    return lock;
}
