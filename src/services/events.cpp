/*
 * Keeps one replaceable refresh handler under a mutex; a call copies it under the lock and runs
 * the copy, doing nothing when none is set.
 */
#include "services/events.h"

#include <mutex>

namespace {
std::mutex g_mutex;
std::function<void()> g_realtimeShowUpdate;
}  // namespace

void StartRealtimeShowUpdate() {
    std::function<void()> h;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        h = g_realtimeShowUpdate;
    }
    // Running the copy outside the lock lets the handler replace itself without deadlock, and a
    // concurrent replacement cannot destroy it mid-call.
    if (h) h();
}

void SetRealtimeShowUpdateHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_realtimeShowUpdate = std::move(handler);
}
