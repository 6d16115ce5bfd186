#include "resident/usage_glance.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "logger_setup/log.h"
#include "settings/settings_store.h"
#include "connection/c_boundary.h"
#include "resident/tray.h"

namespace meterlo::shell {
namespace {

using namespace std::chrono_literals;

// A newly watched profile waits this long for a page's first poll.
constexpr auto kFirstWait = 5s;
// How much later than a page's next poll would come the program steps in.
constexpr auto kPageGrace = 10s;
// How long polls stay paused after the machine said it suspends without
// saying it resumed (the steady clock stands still while it sleeps, so a
// real suspend of any length fits in it).
constexpr guint kLongestSleepSeconds = 10 * 60;

std::int64_t wall_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::uint64_t refresh_interval(const settings::Settings& s, const settings::ProviderProfile& profile) {
  const auto found = s.provider_refresh_intervals.find(profile.id);
  return found != s.provider_refresh_intervals.end() ? found->second : settings::default_refresh_interval(profile.kind);
}

bool pinned(const settings::Settings& s, const std::string& id) {
  return std::find(s.widget_provider_ids.begin(), s.widget_provider_ids.end(), id) != s.widget_provider_ids.end();
}

}  // namespace

UsageGlance::UsageGlance(glance::TranslationTables tables, std::filesystem::path notified_file, Tray& tray, Hooks hooks)
    : tables_(std::move(tables)),
      tray_(tray),
      hooks_(std::move(hooks)),
      notifier_(std::move(notified_file)),
      schedule_(kFirstWait, kPageGrace) {}

UsageGlance::~UsageGlance() {
  if (timer_ != 0) g_source_remove(timer_);
  if (minute_timer_ != 0) g_source_remove(minute_timer_);
  if (sleep_timer_ != 0) g_source_remove(sleep_timer_);
}

void UsageGlance::settings_changed(const settings::Settings& settings) {
  settings_ = settings;
  std::vector<std::pair<std::string, std::uint64_t>> watched;
  // The pinned profiles' usage shows while the widget does: in the tray
  // icon (the Panel mode) or in the resident's floating widget.
  const bool widget_usage = settings.widget_visible;
  for (const auto& profile : settings.provider_profiles) {
    if (settings.usage_notifications_enabled || (widget_usage && pinned(settings, profile.id))) {
      watched.emplace_back(profile.id, refresh_interval(settings, profile));
    }
  }
  schedule_.watch(watched, glance::PollSchedule::Clock::now());
  for (auto it = latest_.begin(); it != latest_.end();) {
    const bool configured = std::any_of(settings.provider_profiles.begin(), settings.provider_profiles.end(),
                                        [&](const auto& p) { return p.id == it->first; });
    it = configured ? std::next(it) : latest_.erase(it);
  }
  std::erase_if(as_of_, [&](const auto& stale) { return latest_.count(stale.first) == 0; });
  std::erase_if(next_try_, [&](const auto& next) { return latest_.count(next.first) == 0; });
  std::erase_if(emails_, [&](const auto& email) { return latest_.count(email.first) == 0; });
  std::erase_if(received_, [&](const auto& received) { return latest_.count(received.first) == 0; });
  std::erase_if(failures_, [&](const auto& failure) {
    return std::none_of(settings.provider_profiles.begin(), settings.provider_profiles.end(),
                        [&](const auto& p) { return p.id == failure.first; });
  });
  notifier_.keep_only(settings);
  // The menu speaks the settings' language, as the tooltip does.
  tray_.set_menu_labels(tray_menu_labels(glance::GlanceTexts(tables_, settings.language)));
  update_tray();
  arm_timer();
}

void UsageGlance::result(const glance::UsageResult& result) {
  using Kind = glance::UsageResult::Kind;
  const auto now = glance::PollSchedule::Clock::now();
  if (result.kind == Kind::forgotten) {
    // A sign-in, a sign-out or a restore: the next answer may be another
    // account's, which has neither reached a threshold nor reset.
    latest_.erase(result.profile_id);
    as_of_.erase(result.profile_id);
    next_try_.erase(result.profile_id);
    emails_.erase(result.profile_id);
    received_.erase(result.profile_id);
    failures_.erase(result.profile_id);
    notifier_.forget(result.profile_id);
    schedule_.forgotten(result.profile_id, now);
    update_tray();
    arm_timer();
    return;
  }
  if (result.kind == Kind::recorded) {
    // An earlier run's answer: drawn as the last known usage until the
    // first answer comes; no notification is ever sent for it.
    if (!result.usage || latest_.count(result.profile_id) != 0) return;
    latest_[result.profile_id] = *result.usage;
    as_of_[result.profile_id] = result.received_at_ms;
    update_tray();
    return;
  }
  // While the provider limits requests, polling before the next try would
  // only be held back.
  std::optional<glance::PollSchedule::TimePoint> next_try;
  const std::int64_t wall_now = wall_now_ms();
  if (result.kind == Kind::failed && result.next_try_ms > wall_now) {
    next_try = now + std::chrono::milliseconds(result.next_try_ms - wall_now);
  }
  schedule_.answered(result.profile_id, result.caller == kGlanceCaller, now,
                     result.failure == glance::UsageResult::Failure::signed_out, next_try);
  if (result.kind == Kind::failed) {
    const auto before = failures_.find(result.profile_id);
    if (before == failures_.end() || before->second != result.failure) {
      failures_[result.profile_id] = result.failure;
      // The tray shows no cause, but other programs do.
      publish_usage();
    }
  }
  if (result.kind == Kind::failed && latest_.count(result.profile_id) != 0) {
    bool changed = false;
    if (result.received_at_ms != 0 && !as_of_.count(result.profile_id)) {
      as_of_[result.profile_id] = result.received_at_ms;
      changed = true;
    }
    const auto before = next_try_.find(result.profile_id);
    if (result.next_try_ms != (before == next_try_.end() ? 0 : before->second)) {
      if (result.next_try_ms != 0) {
        next_try_[result.profile_id] = result.next_try_ms;
      } else {
        next_try_.erase(result.profile_id);
      }
      changed = true;
    }
    if (changed) update_tray();
  }
  if (result.kind == Kind::answered && result.usage) {
    schedule_.usage_came(result.profile_id, wall_now);
    latest_[result.profile_id] = *result.usage;
    as_of_.erase(result.profile_id);
    next_try_.erase(result.profile_id);
    received_[result.profile_id] = wall_now;
    failures_.erase(result.profile_id);
    if (result.account_email) emails_[result.profile_id] = *result.account_email;
    if (settings_) {
      const glance::GlanceTexts texts(tables_, settings_->language);
      const std::string action = texts.text("notifications.showUsage");
      for (auto& due :
           notifier_.observe(*settings_, result.profile_id, *result.usage, texts, std::chrono::system_clock::now(),
                             emails_)) {
        if (!hooks_.notify) continue;
        const glance::Notice notice = due.notice;
        hooks_.notify(notice, action, [self = std::weak_ptr<UsageGlance*>(self_), due = std::move(due)](bool shown) {
          if (const auto glance = self.lock()) (*glance)->notifier_.delivered(due, shown);
        });
      }
    }
    update_tray();
  }
  arm_timer();
}

void UsageGlance::keyring_unlocked() {
  // Every watched profile once more now, as the cards ask again.
  schedule_.all_due(glance::PollSchedule::Clock::now());
  arm_timer();
}

void UsageGlance::sleeping(bool asleep) {
  if (sleep_timer_ != 0) g_source_remove(std::exchange(sleep_timer_, 0));
  asleep_ = asleep;
  if (!asleep) {
    METERLO_LOG_INFO("UsageGlance::sleeping", "The machine woke; stale usage is asked for");
    catch_up();
    return;
  }
  // A request begun now would hang across the suspend and fail after it.
  METERLO_LOG_INFO("UsageGlance::sleeping", "The machine is suspending; polls wait for it to wake");
  arm_timer();
  sleep_timer_ = g_timeout_add_seconds(
      kLongestSleepSeconds,
      +[](gpointer data) -> gboolean {
        return guard_c_callback([&]() -> gboolean {
          auto* self = static_cast<UsageGlance*>(data);
          self->sleep_timer_ = 0;
          self->asleep_ = false;
          self->arm_timer();
          return G_SOURCE_REMOVE;
        });
      },
      this);
}

void UsageGlance::network_back() {
  if (asleep_) return;  // the wake asks
  METERLO_LOG_INFO("UsageGlance::network_back", "The network is back; stale usage is asked for");
  catch_up();
}

void UsageGlance::catch_up() {
  for (const auto& profile : schedule_.take_stale(glance::PollSchedule::Clock::now(), wall_now_ms())) {
    if (hooks_.poll) hooks_.poll(profile);
  }
  arm_timer();
}

void UsageGlance::publish_usage() {
  if (!hooks_.usage_changed || !settings_) return;
  glance::UsageFacts facts;
  facts.latest = latest_;
  facts.emails = emails_;
  facts.received_at = received_;
  for (const auto& [profile_id, at] : as_of_) {
    facts.received_at[profile_id] = at;
    facts.stale[profile_id] = true;
  }
  facts.next_try = next_try_;
  facts.failures = failures_;
  const glance::GlanceTexts texts(tables_, settings_->language);
  hooks_.usage_changed(glance::usage_report_json(*settings_, facts, texts, true),
                       glance::usage_report_json(*settings_, facts, texts, false));
}

void UsageGlance::update_tray() {
  // Whatever changes the tray's data may change what other programs see.
  publish_usage();
  const bool shows = settings_ && glance::tray_shows_usage(*settings_);
  if (!shows) {
    tray_.show_usage(std::nullopt);
  } else {
    const glance::GlanceTexts texts(tables_, settings_->language);
    tray_.show_usage(
        glance::tray_usage(*settings_, latest_, emails_, texts, std::chrono::system_clock::now(), as_of_, next_try_));
  }
  if (shows && minute_timer_ == 0) {
    minute_timer_ = g_timeout_add_seconds(
        60,
        +[](gpointer data) -> gboolean {
          return guard_c_callback([&]() -> gboolean {
            static_cast<UsageGlance*>(data)->update_tray();
            return G_SOURCE_CONTINUE;
          });
        },
        this);
  } else if (!shows && minute_timer_ != 0) {
    g_source_remove(std::exchange(minute_timer_, 0));
  }
}

void UsageGlance::arm_timer() {
  if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
  if (asleep_) return;
  const auto next = schedule_.next_due();
  if (!next) return;
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*next - glance::PollSchedule::Clock::now());
  const auto ms = static_cast<guint>(std::max<std::int64_t>(0, wait.count()));
  timer_ = g_timeout_add(
      ms,
      +[](gpointer data) -> gboolean {
        return guard_c_callback([&]() -> gboolean {
          auto* self = static_cast<UsageGlance*>(data);
          self->timer_ = 0;
          self->poll_due();
          return G_SOURCE_REMOVE;
        });
      },
      this);
}

void UsageGlance::poll_due() {
  for (const auto& profile : schedule_.take_due(glance::PollSchedule::Clock::now())) {
    if (hooks_.poll) hooks_.poll(profile);
  }
  arm_timer();
}

}  // namespace meterlo::shell
