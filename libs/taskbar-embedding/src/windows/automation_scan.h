// The UI Automation walk of the taskbar behind
// TaskbarWindowSystem::automation_descendants.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "trelmon/taskbar_window_system.h"
#include "uia_client.h"

namespace trelmon::detail {

// Every descendant element of `window` as `automation` finds it (a true
// condition over TreeScope_Descendants). nullopt when the root element or
// the search fails; an element that cannot be fetched is left out, and a
// property that cannot be read is nullopt in its record.
std::optional<std::vector<AutomationElement>> read_automation_elements(uia::IUIAutomation& automation, HWND window);

// Initialises COM on the calling thread (multithreaded; a thread already in
// a single-threaded apartment keeps it), creates a fresh automation client
// and walks `window`. nullopt when COM or the client is unavailable.
std::optional<std::vector<AutomationElement>> automation_descendants(HWND window);

}  // namespace trelmon::detail
