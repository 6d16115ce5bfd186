// Progress of an update download as the page sees it: Started (with the
// announced size when there is one), any number of Progress pieces whose
// lengths add up to the bytes received, then Finished.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace meterlo::update {

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: the Content-Length, when announced
  std::uint64_t chunk_length = 0;               // Progress: bytes since the last Progress
};

// Gathers received bytes into at most one Progress per interval (10 a
// second by default), so a fast download does not flood the page.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressThrottle(Clock::time_point started, Clock::duration interval = std::chrono::milliseconds(100))
      : last_(started), interval_(interval) {}

  // Counts `bytes` received at `now`; answers the bytes to report now, or 0
  // while the interval since the last report has not passed.
  std::uint64_t add(std::uint64_t bytes, Clock::time_point now) {
    pending_ += bytes;
    if (pending_ == 0 || now - last_ < interval_) return 0;
    last_ = now;
    return take();
  }
  // What is left to report at the end (0 when nothing is).
  std::uint64_t take() {
    const std::uint64_t out = pending_;
    pending_ = 0;
    return out;
  }

 private:
  Clock::time_point last_;
  Clock::duration interval_;
  std::uint64_t pending_ = 0;
};

}  // namespace meterlo::update
