/*
 * Caches each account's plan label with the clock time it was stored, behind one mutex: keep works
 * the label out and stores it, fresh returns it while younger than kPlanLabelAge, clear drops all.
 */
#include "tessun/anthropic/plan_labels.h"

#include "tessun/anthropic/api.h"

namespace tessun::anthropic {

// Outer nullopt means nothing fresh; an inner nullopt is a stored answer of no known plan.
std::optional<std::optional<std::string>> PlanLabels::fresh(const std::string& account) const {
  const auto now = clock_();
  std::lock_guard<std::mutex> guard(mutex_);
  const auto found = kept_.find(account);
  // A clock that went back (it never does, being steady) would not keep an old label.
  if (found == kept_.end() || now < found->second.at || now - found->second.at >= kPlanLabelAge) return std::nullopt;
  return found->second.label;
}

std::optional<std::string> PlanLabels::keep(const std::string& account, const OrganizationData& organization) {
  std::optional<std::string> label = anthropic_plan_type(organization.organization_type, organization.rate_limit_tier);
  const auto now = clock_();
  std::lock_guard<std::mutex> guard(mutex_);
  kept_[account] = Kept{label, now};
  return label;
}

void PlanLabels::clear() {
  std::lock_guard<std::mutex> guard(mutex_);
  kept_.clear();
}

PlanLabels& shared_plan_labels() {
  static PlanLabels labels;
  return labels;
}

}  // namespace tessun::anthropic
