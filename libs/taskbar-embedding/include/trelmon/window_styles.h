// The styles of a window embedded as a child of the taskbar, and how they
// are written.
#pragma once

#include <cstdint>

#include "trelmon/taskbar_window_system.h"

namespace trelmon {

// The style with WS_POPUP, WS_CAPTION, WS_SYSMENU, WS_THICKFRAME,
// WS_MINIMIZEBOX and WS_MAXIMIZEBOX cleared and WS_CHILD set: the low 32
// bits AND 0x3F30FFFF, plus 0x40000000; the upper bits zero.
std::intptr_t child_style(std::intptr_t style);
// The extended style without WS_EX_DLGMODALFRAME, WS_EX_WINDOWEDGE,
// WS_EX_CLIENTEDGE, WS_EX_STATICEDGE and WS_EX_APPWINDOW: the low 32 bits
// AND 0xFFF9FCFE; the upper bits zero.
std::intptr_t child_extended_style(std::intptr_t extended_style);

// Writes each of the two values that differs from the window's current one
// and, when anything was written, has the frame recomputed. Never fails.
void set_window_styles(TaskbarWindowSystem& windows, WindowHandle window, std::intptr_t style,
                       std::intptr_t extended_style);

}  // namespace trelmon
