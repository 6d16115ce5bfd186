/*
 * Keeps window records in memory by handle and answers the TaskbarWindowSystem queries from them,
 * while logging each mutating call as a text line that a test can compare. Handles come from an
 * increasing counter and order_ keeps creation order, so enumeration and find_child return matches
 * in the order the windows were added. Tests shape answers by replacing records with put, forcing
 * set_parent to fail, or scripting window_rect reads to be unreadable in turn. Every public method
 * takes the one mutex, and the private find and log helpers expect it to be held already.
 */
#include "trelmon/testing/memory_window_system.h"

#include <algorithm>
#include <cstdio>

namespace trelmon::testing {

// Formats a handle as hex for the call log, e.g. 255 becomes 0xff.
std::string handle_text(WindowHandle window) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(window));
  return text;
}

namespace {

// Same hex form for styles; a negative value prints its two's-complement bits, e.g. -1 as
// 0xffffffffffffffff.
std::string style_text(std::intptr_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

WindowHandle MemoryWindowSystem::add(MemoryWindow window) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Handles only increase, so a removed handle is not given out again.
  const WindowHandle handle = next_handle_++;
  windows_.emplace(handle, std::move(window));
  order_.push_back(handle);
  return handle;
}

// An unknown handle does nothing, and the removed window's children keep its handle as their
// parent.
void MemoryWindowSystem::remove(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_.erase(window);
  order_.erase(std::remove(order_.begin(), order_.end(), window), order_.end());
}

std::optional<MemoryWindow> MemoryWindowSystem::window(WindowHandle window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = windows_.find(window);
  if (found == windows_.end()) return std::nullopt;
  return found->second;
}

// Replaces a record only when the handle exists; unknown handles are ignored, not added.
void MemoryWindowSystem::put(WindowHandle window, MemoryWindow record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto* w = find(window)) *w = std::move(record);
}

void MemoryWindowSystem::fail_set_parent(bool fail) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_set_parent_ = fail;
}

// Each entry answers one later window_rect read: false makes it unreadable and true lets the
// record answer; once the list runs out, reads go straight to the record.
void MemoryWindowSystem::script_window_rect(WindowHandle window, std::vector<bool> readable) {
  std::lock_guard<std::mutex> lock(mutex_);
  rect_scripts_[window] = std::move(readable);
}

std::vector<std::string> MemoryWindowSystem::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void MemoryWindowSystem::clear_calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

// Caller holds mutex_; the pointer points into the map and stays valid until that entry is erased.
MemoryWindow* MemoryWindowSystem::find(WindowHandle window) {
  const auto found = windows_.find(window);
  return found == windows_.end() ? nullptr : &found->second;
}

// Caller holds mutex_.
void MemoryWindowSystem::log(std::string line) {
  calls_.push_back(std::move(line));
}

// Top-level means no parent, listed in creation order; at() relies on add and remove keeping
// order_ and windows_ in step.
std::vector<WindowHandle> MemoryWindowSystem::top_level_windows() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<WindowHandle> top;
  for (WindowHandle handle : order_) {
    if (windows_.at(handle).parent == kNoWindow) top.push_back(handle);
  }
  return top;
}

std::string MemoryWindowSystem::class_name(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MemoryWindow* w = find(window);
  return w ? w->class_name : std::string();
}

bool MemoryWindowSystem::is_window(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(window) != nullptr;
}

std::optional<std::string> MemoryWindowSystem::monitor_device_name(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MemoryWindow* w = find(window);
  return w ? w->monitor : std::nullopt;
}

WindowHandle MemoryWindowSystem::parent(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MemoryWindow* w = find(window);
  return w ? w->parent : kNoWindow;
}

bool MemoryWindowSystem::set_parent(WindowHandle window, WindowHandle new_parent) {
  std::lock_guard<std::mutex> lock(mutex_);
  MemoryWindow* w = find(window);
  // Fails on a forced failure, an unknown window or an unknown new parent, and failures are not
  // logged; reparenting to kNoWindow is allowed.
  if (fail_set_parent_ || w == nullptr || (new_parent != kNoWindow && find(new_parent) == nullptr)) return false;
  log("set_parent " + handle_text(window) + " " + handle_text(new_parent));
  w->parent = new_parent;
  return true;
}

std::intptr_t MemoryWindowSystem::style(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MemoryWindow* w = find(window);
  return w ? w->style : 0;
}

std::intptr_t MemoryWindowSystem::extended_style(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MemoryWindow* w = find(window);
  return w ? w->extended_style : 0;
}

// This and the other setters below log even for unknown windows, and change a record only when it
// exists.
void MemoryWindowSystem::set_style(WindowHandle window, std::intptr_t style) {
  std::lock_guard<std::mutex> lock(mutex_);
  log("set_style " + handle_text(window) + " " + style_text(style));
  if (MemoryWindow* w = find(window)) w->style = style;
}

void MemoryWindowSystem::set_extended_style(WindowHandle window, std::intptr_t extended_style) {
  std::lock_guard<std::mutex> lock(mutex_);
  log("set_extended_style " + handle_text(window) + " " + style_text(extended_style));
  if (MemoryWindow* w = find(window)) w->extended_style = extended_style;
}

void MemoryWindowSystem::refresh_frame(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  log("refresh_frame " + handle_text(window));
}

void MemoryWindowSystem::set_window_pos(WindowHandle window, std::int32_t x, std::int32_t y, std::int32_t width,
                                        std::int32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  log("set_window_pos " + handle_text(window) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
      std::to_string(width) + " " + std::to_string(height));
  MemoryWindow* w = find(window);
  if (w == nullptr) return;
  Point origin;
  // x and y are taken relative to the parent's rect; e.g. a parent at (100, 50) with x 10, y 5,
  // width 20 and height 8 gives Rect{110, 55, 130, 63}.
  if (const MemoryWindow* p = find(w->parent); p != nullptr && p->rect) origin = {p->rect->left, p->rect->top};
  w->rect = Rect{origin.x + x, origin.y + y, origin.x + x + width, origin.y + y + height};
}

void MemoryWindowSystem::show_window(WindowHandle window, bool visible) {
  std::lock_guard<std::mutex> lock(mutex_);
  log("show_window " + handle_text(window) + (visible ? " true" : " false"));
  if (MemoryWindow* w = find(window)) w->visible = visible;
}

void MemoryWindowSystem::set_window_region(WindowHandle window, const std::optional<Rect>& region) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string line = "set_window_region " + handle_text(window);
  if (region) {
    line += " " + std::to_string(region->left) + " " + std::to_string(region->top) + " " +
            std::to_string(region->right) + " " + std::to_string(region->bottom);
  } else {
    line += " none";
  }
  log(std::move(line));
  if (MemoryWindow* w = find(window)) w->region = region;
}

std::optional<Rect> MemoryWindowSystem::window_rect(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty script is skipped, so it no longer changes any read.
  if (auto script = rect_scripts_.find(window); script != rect_scripts_.end() && !script->second.empty()) {
    const bool readable = script->second.front();
    script->second.erase(script->second.begin());
    if (!readable) return std::nullopt;
  }
  const MemoryWindow* w = find(window);
  return w ? w->rect : std::nullopt;
}

std::optional<Rect> MemoryWindowSystem::client_rect(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MemoryWindow* w = find(window);
  if (w == nullptr || !w->rect || !w->client_readable) return std::nullopt;
  const FrameInsets& f = w->frame;
  // The window rect minus its frame insets, anchored at 0,0; e.g. a 200×100 window with left and
  // right insets of 8 and top and bottom insets of 30 and 8 gives Rect{0, 0, 184, 62}.
  return Rect{0, 0, w->rect->width() - f.left - f.right, w->rect->height() - f.top - f.bottom};
}

std::optional<Point> MemoryWindowSystem::client_to_screen(WindowHandle window, Point client_point) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MemoryWindow* w = find(window);
  if (w == nullptr || !w->rect || !w->client_readable) return std::nullopt;
  // The client origin on screen is the window's top-left corner plus the left and top frame
  // insets.
  return Point{w->rect->left + w->frame.left + client_point.x, w->rect->top + w->frame.top + client_point.y};
}

// Returns the first child in creation order whose class name matches exactly; a parent of
// kNoWindow searches the top-level windows.
WindowHandle MemoryWindowSystem::find_child(WindowHandle parent, std::string_view class_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (WindowHandle handle : order_) {
    const MemoryWindow& w = windows_.at(handle);
    if (w.parent == parent && w.class_name == class_name) return handle;
  }
  return kNoWindow;
}

// Unknown windows read as DPI 0, and as process 0 below, which callers treat as unreadable.
std::uint32_t MemoryWindowSystem::dpi(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MemoryWindow* w = find(window);
  return w ? w->dpi : 0;
}

std::uint32_t MemoryWindowSystem::process_id(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MemoryWindow* w = find(window);
  return w ? w->process_id : 0;
}

// An unknown window and a record with no automation list both give an unreadable tree.
std::optional<std::vector<AutomationElement>> MemoryWindowSystem::automation_descendants(WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  const MemoryWindow* w = find(window);
  return w ? w->automation : std::nullopt;
}

}  // namespace trelmon::testing
