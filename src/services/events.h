// Calls from the acquisition into the operator interface. The windowed
// program installs the handlers; without them the calls do nothing.
#pragma once

#include <functional>

// Starts one refresh of the data statistics on the real-time page.
void StartRealtimeShowUpdate();
void SetRealtimeShowUpdateHandler(std::function<void()> handler);
