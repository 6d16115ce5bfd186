// The application state the shell builds once at start-up and hands to
// every command for the life of the process.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "analytics/usage_analytics_state.h"
#include "auth/provider_auth_service.h"

namespace meterlo::app {

// The product name the credential store's service is named after.
inline constexpr std::string_view kProductName = "Meterlo";

struct AppState {
  // Credentials in the desktop's Secret Service.
  AppState() : provider_auth(std::make_shared<auth::ProviderAuthService>(kProductName)) {}
  // Another sign-in service (tests).
  explicit AppState(std::shared_ptr<auth::ProviderAuthService> auth) : provider_auth(std::move(auth)) {}

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Shared by every command; never replaced. Thread-safe.
  const std::shared_ptr<auth::ProviderAuthService> provider_auth;

  // The analytics lock guards usage_analytics. Hold it around one call of
  // the state at a time, never across a request or a wait.
  std::mutex analytics_lock;
  analytics::UsageAnalyticsState usage_analytics;
};

}  // namespace meterlo::app
