// For test shells that wrap a HeadlessShell: forwards every window
// operation of ShellServices to the wrapped shell `inner`.
#pragma once

// Expands to ten override member functions, so it must sit in the body of a class whose base
// declares them virtual, under whatever access specifier comes before it. It must also sit where
// meterlo::Result and app::PhysicalSize resolve. `inner` is evaluated on every call. Each result,
// errors included, is passed back unchanged, and labels are not checked here. Any other member the
// base declares must still be defined by the class itself.
#define METERLO_FORWARD_WINDOW_OPS(inner)                                                                      \
  bool has_window(std::string_view label) override { return inner.has_window(label); }                       \
  meterlo::Result<void, std::string> show_window(std::string_view label) override {                           \
    return inner.show_window(label);                                                                           \
  }                                                                                                            \
  meterlo::Result<void, std::string> hide_window(std::string_view label) override {                           \
    return inner.hide_window(label);                                                                           \
  }                                                                                                            \
  meterlo::Result<bool, std::string> is_window_minimized(std::string_view label) override {                   \
    return inner.is_window_minimized(label);                                                                   \
  }                                                                                                            \
  meterlo::Result<void, std::string> unminimize_window(std::string_view label) override {                     \
    return inner.unminimize_window(label);                                                                     \
  }                                                                                                            \
  meterlo::Result<void, std::string> focus_window(std::string_view label) override {                          \
    return inner.focus_window(label);                                                                          \
  }                                                                                                            \
  meterlo::Result<void, std::string> set_window_position(std::string_view label, double x, double y) override { \
    return inner.set_window_position(label, x, y);                                                             \
  }                                                                                                            \
  meterlo::Result<void, std::string> set_window_size(std::string_view label, double w, double h) override {   \
    return inner.set_window_size(label, w, h);                                                                 \
  }                                                                                                            \
  meterlo::Result<void, std::string> set_window_always_on_top(std::string_view label, bool value) override {  \
    return inner.set_window_always_on_top(label, value);                                                       \
  }                                                                                                            \
  meterlo::Result<app::PhysicalSize, std::string> window_outer_size(std::string_view label) override {        \
    return inner.window_outer_size(label);                                                                     \
  }
