// The plan label of each Anthropic account ("Max 20x", "Pro", ...), which
// only the profile request tells. A plan changes rarely, so the profile is
// asked at sign-in and then at most once per kPlanLabelAge for an account,
// not at every usage poll: a poll is then one request, not two, and a
// rate-limited API sees half the requests.
//
// Threads: any; one lock, held only while the map is read or changed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace tessun::anthropic {

struct OrganizationData;

inline constexpr std::chrono::hours kPlanLabelAge{1};

class PlanLabels {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit PlanLabels(Clock clock = &std::chrono::steady_clock::now) : clock_(std::move(clock)) {}
  PlanLabels(const PlanLabels&) = delete;
  PlanLabels& operator=(const PlanLabels&) = delete;

  // The label read from `account`'s profile less than kPlanLabelAge ago (it
  // may be "no label": nullopt inside); nullopt when there is none that
  // recent. `account` is the credential's account id, which for Anthropic
  // is the organization's UUID.
  std::optional<std::optional<std::string>> fresh(const std::string& account) const;

  // Keeps the label of a profile answer for `account` and returns it.
  std::optional<std::string> keep(const std::string& account, const OrganizationData& organization);

  // Drops every label (tests).
  void clear();

 private:
  struct Kept {
    std::optional<std::string> label;
    std::chrono::steady_clock::time_point at;
  };
  const Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Kept> kept_;
};

// The process's labels, which the sign-in fills and the usage polls read.
PlanLabels& shared_plan_labels();

}  // namespace tessun::anthropic
