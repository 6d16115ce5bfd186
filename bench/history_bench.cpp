// The usage history's costs:
//   - recording one answer beside reading the same answer from the
//     provider's JSON (OpenAI's usage and reset credits), and the bytes it
//     writes, unchanged or changing;
//   - the database's size after a simulated year of 60-second polls for four
//     profiles (target <= 20 MB);
//   - usage_history over 90 days and limit_summary over 30 days on that
//     database (target <= 20 ms each);
//   - the bytes written in three more days of 60-second polls for the four
//     profiles on that database, every poll recorded: a day of unchanged
//     answers (target <= 2 MB), a day nobody uses, and a day of the
//     simulation's use; and closing the store.
//
// Bytes written are this process's /proc/self/io: "wchar" (handed to
// write(2)) and "write_bytes" (page-cache pages it dirtied, the -shm's
// mapped pages included), read around each call.
//
//   history_bench [--every-poll] [FOLDER]
//
// The year is recorded through HistoryStore::record. By default an answer that changes nothing is left out unless it
// is the last of its run (it would only move the "seen until" of a row and
// the period's last answer, which the last one of the run sets alike), so
// the file ends with the same rows in a fraction of the time;
// --every-poll records every poll. FOLDER keeps the database there
// (otherwise a temporary folder, removed at the end).
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "history/history_store.h"
#include "tessun/openai/usage.h"
#include "tessun/time_util.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using meterlo::history::HistoryStore;

constexpr const char* kUsage = R"({"plan_type":"plus","rate_limit":{
  "primary_window":{"used_percent":42.5,"limit_window_seconds":18000,"reset_at":1738342800},
  "secondary_window":{"used_percent":12,"limit_window_seconds":604800,"reset_at":1738942800}},
  "additional_rate_limits":[{"metered_feature":"codex_bengalfox","rate_limit":{
  "primary_window":{"used_percent":3,"limit_window_seconds":18000,"reset_at":0}}}]})";
constexpr const char* kCredits =
    R"({"credits":[{"id":"cr_1","title":"Usage reset","expires_at":"2026-02-01T00:00:00Z"}],"available_count":1})";

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kYearStart = 1'735'689'600'000;  // 2025-01-01T00:00:00Z, a Wednesday
constexpr std::int64_t kPolls = 365 * 24 * 60;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string rfc3339(std::int64_t ms) {
  return *tessun::rfc3339_utc_seconds(ms / 1000);
}

tessun::UsageData parse_openai_answer() {
  auto parsed = tessun::openai::parse_usage_api_response(kUsage);
  auto credits = tessun::openai::parse_rate_limit_reset_credits(kCredits);
  if (!parsed || !credits) std::abort();
  tessun::UsageData usage;
  const std::int64_t answered_at = 1738340000;  // shortly before kUsage's first reset, in Unix seconds
  auto windows = tessun::openai::map_openai_rate_limit_windows(parsed->rate_limit, answered_at);
  usage.five_hour = std::move(windows.first);
  usage.seven_day = std::move(windows.second);
  usage.plan_type = parsed->plan_type;
  usage.extra_windows = tessun::openai::map_openai_additional_rate_limits(parsed->additional_rate_limits, answered_at);
  usage.rate_limit_reset_credits = std::move(credits).value();
  return usage;
}

// One window of a simulated profile: the percentage rises by `step` with
// probability `rate` in each minute of use, and the window resets `length`
// after its first use. Anthropic sends no reset time while a window is
// unused; OpenAI sends "now + length", and a reset time that moves by a
// second from poll to poll.
struct SimWindow {
  std::string id;
  std::int64_t length = 0;
  double rate = 0.0;
  double step = 1.0;
  double percent = 0.0;
  std::optional<std::int64_t> reset;
};

SimWindow window(std::string id, std::int64_t length, double rate, double step) {
  SimWindow w;
  w.id = std::move(id);
  w.length = length;
  w.rate = rate;
  w.step = step;
  return w;
}

struct SimProfile {
  std::string id;
  bool openai = false;
  double activity = 0.6;  // share of working hours in use
  std::vector<SimWindow> windows;
};

struct Simulation {
  std::vector<SimProfile> profiles;
  std::mt19937 random{1};
  std::vector<std::vector<bool>> busy;  // per profile, per hour of the year

  Simulation() {
    profiles.push_back({"anthropic-work",
                        false,
                        0.7,
                        {window("five_hour", 5 * kHour, 0.45, 1.0), window("seven_day", 7 * kDay, 0.03, 1.0)}});
    profiles.push_back({"anthropic-home",
                        false,
                        0.3,
                        {window("five_hour", 5 * kHour, 0.12, 1.0), window("seven_day", 7 * kDay, 0.012, 1.0)}});
    profiles.push_back({"openai",
                        true,
                        0.6,
                        {window("five_hour", 5 * kHour, 0.15, 1.0), window("seven_day", 7 * kDay, 0.015, 1.0),
                         window("codex-bengalfox-five-hour-window", 5 * kHour, 0.02, 1.0)}});
    // Fractional percentages (a quota of 300 requests).
    profiles.push_back(
        {"google",
         false,
         0.5,
         {window("five_hour", 5 * kHour, 0.2, 1.0 / 3.0), window("seven_day", 7 * kDay, 0.02, 1.0 / 3.0)}});
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const auto& p : profiles) {
      std::vector<bool> hours(365 * 24);
      for (std::size_t h = 0; h < hours.size(); ++h) {
        const std::size_t day = h / 24;
        const std::size_t hour = h % 24;
        const bool weekend = (day + 2) % 7 >= 5;  // the year begins on a Wednesday
        const double chance = hour >= 8 && hour < 19 ? (weekend ? p.activity / 6 : p.activity)
                                                     : (hour >= 19 && hour < 23 ? p.activity / 4 : 0.0);
        hours[h] = unit(random) < chance;
      }
      busy.push_back(std::move(hours));
    }
  }

  // Profile `p`'s answer at poll `m` (`idle`: as if nobody used it).
  tessun::UsageData poll(std::size_t p, std::int64_t m, bool idle = false) {
    SimProfile& profile = profiles[p];
    const std::int64_t now = kYearStart + m * kMinute;
    // Past the year (the benchmark's extra days) the year's hours come round again.
    const bool in_use = !idle && busy[p][static_cast<std::size_t>(m / 60) % busy[p].size()];
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    tessun::UsageData usage;
    for (auto& w : profile.windows) {
      if (w.reset && now >= *w.reset) {
        w.reset.reset();
        w.percent = 0.0;
      }
      if (in_use && unit(random) < w.rate) {
        if (!w.reset) w.reset = (now + w.length + kHour - 1) / kHour * kHour;
        w.percent = std::min(100.0, w.percent + w.step);
      }
      std::optional<std::string> resets_at;
      if (w.reset) {
        resets_at = rfc3339(*w.reset + (profile.openai ? (m % 2) * 1000 : 0));
      } else if (profile.openai) {
        resets_at = rfc3339(now + w.length);
      }
      if (w.id == "five_hour") {
        usage.five_hour = tessun::UsageWindow{w.percent, resets_at};
      } else if (w.id == "seven_day") {
        usage.seven_day = tessun::UsageWindow{w.percent, resets_at};
      } else {
        usage.extra_windows.push_back({w.id, "GPT-5.3-Codex-Spark", "Spark", w.percent, resets_at});
      }
    }
    if (profile.openai) usage.plan_type = "plus";
    return usage;
  }
};

// Whether two answers would leave the same rows: the same percentages and
// reset times within a minute of each other (or both absent).
std::optional<std::int64_t> reset_ms(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::tm parts{};
  if (strptime(text->c_str(), "%Y-%m-%dT%H:%M:%S", &parts) == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(timegm(&parts)) * 1000;
}

bool same_rows(const tessun::UsageData& a, const tessun::UsageData& b) {
  const auto same_window = [&](double pa, const std::optional<std::string>& ra, double pb,
                               const std::optional<std::string>& rb) {
    if (pa != pb) return false;
    const auto ta = reset_ms(ra);
    const auto tb = reset_ms(rb);
    if (ta.has_value() != tb.has_value()) return false;
    return !ta || std::llabs(*ta - *tb) <= kMinute;
  };
  if (a.five_hour.has_value() != b.five_hour.has_value() || a.seven_day.has_value() != b.seven_day.has_value() ||
      a.extra_windows.size() != b.extra_windows.size()) {
    return false;
  }
  if (a.five_hour && !same_window(a.five_hour->utilization, a.five_hour->resets_at, b.five_hour->utilization,
                                  b.five_hour->resets_at)) {
    return false;
  }
  if (a.seven_day && !same_window(a.seven_day->utilization, a.seven_day->resets_at, b.seven_day->utilization,
                                  b.seven_day->resets_at)) {
    return false;
  }
  for (std::size_t i = 0; i < a.extra_windows.size(); ++i) {
    if (!same_window(a.extra_windows[i].utilization, a.extra_windows[i].resets_at, b.extra_windows[i].utilization,
                     b.extra_windows[i].resets_at)) {
      return false;
    }
  }
  return true;
}

// What this process has written so far (/proc/self/io).
struct Written {
  std::uint64_t wchar = 0;        // handed to write(2)
  std::uint64_t write_bytes = 0;  // page-cache pages dirtied
  Written operator-(const Written& o) const { return {wchar - o.wchar, write_bytes - o.write_bytes}; }
  Written& operator+=(const Written& o) {
    wchar += o.wchar;
    write_bytes += o.write_bytes;
    return *this;
  }
};

Written bytes_written() {
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  Written out;
  while (in >> key >> value) {
    if (key == "wchar:") out.wchar = value;
    if (key == "write_bytes:") out.write_bytes = value;
  }
  return out;
}

// "12.3 KB (write_bytes 8.0 KB)" per item.
std::string per(const Written& w, std::size_t count) {
  char text[96];
  const double n = count == 0 ? 1.0 : static_cast<double>(count);
  std::snprintf(text, sizeof text, "%8.1f KB (write_bytes %8.1f KB)", static_cast<double>(w.wchar) / n / 1024.0,
                static_cast<double>(w.write_bytes) / n / 1024.0);
  return text;
}

std::uintmax_t size_of(const fs::path& file) {
  std::uintmax_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const auto size = fs::file_size(file.string() + suffix, ec);
    if (!ec) total += size;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  bool every_poll = false;
  std::optional<fs::path> keep;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--every-poll") == 0) {
      every_poll = true;
    } else {
      keep = argv[i];
    }
  }
  fs::path folder;
  if (keep) {
    folder = *keep;
    fs::create_directories(folder);
  } else {
    std::string pattern = (fs::temp_directory_path() / "meterlo-history-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    folder = pattern;
  }

  // 1. One answer: reading it from the provider's JSON, recording it.
  {
    std::vector<double> parse;
    for (int i = 0; i < 3000; ++i) {
      const auto t0 = Clock::now();
      const auto usage = parse_openai_answer();
      const auto t1 = Clock::now();
      if (!usage.five_hour) return 1;
      if (i >= 100) parse.push_back(micros(t1 - t0));
    }
    const fs::path file = folder / "answer-cost.sqlite3";
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
    auto store = HistoryStore::open(file);
    tessun::UsageData usage = parse_openai_answer();
    std::vector<double> unchanged, changed;
    Written unchanged_bytes, changed_bytes;
    for (int i = 0; i < 3000; ++i) {
      // Nine answers in ten change nothing, as between steps of use.
      const bool change = i % 10 == 0;
      if (change) usage.five_hour->utilization += 1.0;
      const Written w0 = bytes_written();
      const auto t0 = Clock::now();
      store->record("p", usage, kYearStart + i * kMinute);
      const auto t1 = Clock::now();
      const Written w1 = bytes_written();
      if (i >= 100) {
        (change ? changed : unchanged).push_back(micros(t1 - t0));
        (change ? changed_bytes : unchanged_bytes) += w1 - w0;
      }
    }
    std::printf("reading one OpenAI answer (usage + credits) median: %8.1f us\n", percentile(parse, 0.5));
    std::printf("recording it, unchanged answer   median: %8.1f us  p95: %8.1f us\n", percentile(unchanged, 0.5),
                percentile(unchanged, 0.95));
    std::printf("recording it, changed answer     median: %8.1f us  p95: %8.1f us\n", percentile(changed, 0.5),
                percentile(changed, 0.95));
    std::printf("recording / reading (median, unchanged): %.1f\n", percentile(unchanged, 0.5) / percentile(parse, 0.5));
    std::printf("written per unchanged answer, 1 a minute: %s\n", per(unchanged_bytes, unchanged.size()).c_str());
    std::printf("written per changed answer:               %s\n", per(changed_bytes, changed.size()).c_str());
  }

  // 2. A year of 60-second polls for four profiles.
  const fs::path file = folder / meterlo::history::kHistoryFileName;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  std::int64_t recorded = 0;
  std::vector<double> year_costs;
  const auto year_start = Clock::now();
  Simulation simulation;
  const std::size_t profiles = simulation.profiles.size();
  std::vector<std::optional<tessun::UsageData>> previous(profiles);
  {
    auto store = HistoryStore::open(file);
    std::vector<std::optional<tessun::UsageData>> pending(profiles);  // the last of an unchanged run
    std::vector<std::int64_t> pending_at(profiles);
    const auto record = [&](std::size_t p, const tessun::UsageData& usage, std::int64_t at) {
      const auto t0 = Clock::now();
      store->record(simulation.profiles[p].id, usage, at);
      if (recorded % 97 == 0) year_costs.push_back(micros(Clock::now() - t0));
      ++recorded;
    };
    for (std::int64_t m = 0; m < kPolls; ++m) {
      const std::int64_t at = kYearStart + m * kMinute;
      for (std::size_t p = 0; p < profiles; ++p) {
        tessun::UsageData usage = simulation.poll(p, m);
        if (every_poll || !previous[p] || !same_rows(*previous[p], usage) || m == kPolls - 1) {
          if (pending[p]) record(p, *pending[p], pending_at[p]);
          pending[p].reset();
          record(p, usage, at);
          previous[p] = std::move(usage);
        } else {
          pending[p] = std::move(usage);
          pending_at[p] = at;
        }
      }
    }
    if (!store->recording()) {
      std::fprintf(stderr, "the store stopped recording\n");
      return 1;
    }
  }
  const double year_seconds = std::chrono::duration<double>(Clock::now() - year_start).count();
  const std::int64_t now = kYearStart + kPolls * kMinute;
  auto store = HistoryStore::open(file);
  const auto rows = store->export_rows();
  std::printf("\nsimulated year: %lld polls of 4 profiles, %lld recorded%s, in %.1f s\n",
              static_cast<long long>(kPolls * 4), static_cast<long long>(recorded),
              every_poll ? " (every poll)" : " (changes and the last of each unchanged run)", year_seconds);
  std::printf("recording during the year          median: %8.1f us  p95: %8.1f us\n", percentile(year_costs, 0.5),
              percentile(year_costs, 0.95));
  std::printf("rows: %zu\n", rows.size());
  std::printf("database size: %.2f MB (target <= 20 MB)\n", static_cast<double>(size_of(file)) / 1e6);

  // 3. The queries of the history view on that year.
  std::vector<double> history, summary;
  std::size_t points = 0;
  std::size_t windows = 0;
  for (int i = 0; i < 60; ++i) {
    for (const char* profile : {"anthropic-work", "openai", "google"}) {
      auto t0 = Clock::now();
      const auto h = store->usage_history(profile, "five_hour", now - 90 * kDay, now);
      auto t1 = Clock::now();
      const auto s = store->limit_summary(profile, 30, now);
      auto t2 = Clock::now();
      history.push_back(micros(t1 - t0) / 1000.0);
      summary.push_back(micros(t2 - t1) / 1000.0);
      points = std::max(points, h.points.size());
      windows = std::max(windows, s.size());
    }
  }
  std::printf("usage_history, 90 days of five_hour:  median %.2f ms  max %.2f ms (target <= 20 ms; %zu points)\n",
              percentile(history, 0.5), percentile(history, 1.0), points);
  std::printf("limit_summary, 30 days:               median %.2f ms  max %.2f ms (target <= 20 ms; %zu windows)\n",
              percentile(summary, 0.5), percentile(summary, 1.0), windows);
  for (const auto& w : store->limit_summary("anthropic-work", 30, now)) {
    std::printf("  anthropic-work %-10s periods %3lld  ran out %3lld  median peak %.1f\n", w.window.c_str(),
                static_cast<long long>(w.periods), static_cast<long long>(w.ran_out), w.median_peak);
  }

  // 4. More days on that year's database, every poll recorded: first each
  // profile's last answer again (OpenAI's reset time still moves by a
  // second), then a day nobody uses (windows reset; OpenAI's unused ones
  // tell a reset time that moves on with the clock), then the
  // simulation's own day.
  enum class Day { unchanged, idle, used };
  const auto day = [&](Day kind, std::int64_t first_poll) {
    Written total, changing;
    std::size_t changed_answers = 0;
    const Written start = bytes_written();
    for (std::int64_t m = first_poll; m < first_poll + 24 * 60; ++m) {
      const std::int64_t at = kYearStart + m * kMinute;
      for (std::size_t p = 0; p < profiles; ++p) {
        tessun::UsageData usage;
        if (kind != Day::unchanged) {
          usage = simulation.poll(p, m, kind == Day::idle);
        } else {
          usage = *previous[p];
          if (simulation.profiles[p].openai && m % 2 == 1) {
            for (auto* w : {&usage.five_hour, &usage.seven_day}) {
              if (*w && (*w)->resets_at) (*w)->resets_at = rfc3339(*reset_ms((*w)->resets_at) + 1000);
            }
          }
        }
        const bool changes = !same_rows(*previous[p], usage);
        const Written w0 = bytes_written();
        store->record(simulation.profiles[p].id, usage, at);
        if (changes) {
          changing += bytes_written() - w0;
          ++changed_answers;
        }
        if (kind != Day::unchanged) previous[p] = std::move(usage);
      }
    }
    total = bytes_written() - start;
    return std::make_tuple(total, changing, changed_answers);
  };
  {
    const auto [total, changing, count] = day(Day::unchanged, kPolls);
    std::printf("\na day of unchanged answers, 60 s x 4 profiles: %s (target <= 2 MB)\n", per(total, 1).c_str());
    (void)changing;
    (void)count;
  }
  {
    const auto [total, changing, count] = day(Day::idle, kPolls + 24 * 60);
    (void)changing;
    std::printf("a day nobody uses, 60 s x 4 profiles:          %s; %zu answers changed rows\n", per(total, 1).c_str(),
                count);
  }
  {
    const auto [total, changing, count] = day(Day::used, kPolls + 2 * 24 * 60);
    std::printf("a day of the simulation's use, 60 s x 4 profiles: %s; %zu answers changed rows, %s each\n",
                per(total, 1).c_str(), count, per(changing, count).c_str());
  }
  {
    const Written w0 = bytes_written();
    store.reset();
    std::printf("closing the store: %s\n", per(bytes_written() - w0, 1).c_str());
  }
  if (!keep) fs::remove_all(folder);
  return 0;
}
