#include "http/retry_after.h"

#include <array>
#include <cstdint>

namespace meterlo::http {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads the fixed-form pieces of a date from left to right; any mismatch
// leaves it failed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && text_.empty(); }

  Cursor& literal(std::string_view expected) {
    if (ok_ && text_.substr(0, expected.size()) == expected) {
      text_.remove_prefix(expected.size());
    } else {
      ok_ = false;
    }
    return *this;
  }

  // Exactly `count` digits.
  int digits(std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ok_ || text_.empty() || !is_digit(text_.front())) {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (text_.front() - '0');
      text_.remove_prefix(1);
    }
    return value;
  }

  // One of `names`, case-sensitive as the grammar has it; its index.
  template <std::size_t N>
  int one_of(const std::array<std::string_view, N>& names) {
    if (!ok_) return -1;
    for (std::size_t i = 0; i < N; ++i) {
      if (text_.substr(0, names[i].size()) == names[i]) {
        text_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    return -1;
  }

  char peek() const { return ok_ && !text_.empty() ? text_.front() : '\0'; }

 private:
  std::string_view text_;
  bool ok_ = true;
};

struct Parts {
  int year = 0;
  int month = 0;  // 0..11
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

void time_of_day(Cursor& in, Parts& p) {
  p.hour = in.digits(2);
  in.literal(":");
  p.minute = in.digits(2);
  in.literal(":");
  p.second = in.digits(2);
}

// In whole seconds: the clock's own nanoseconds end in 2262, and a year
// up to 9999 must still read as a date.
std::optional<sys_seconds> instant(const Cursor& in, const Parts& p) {
  if (!in.at_end() || p.month < 0 || p.hour > 23 || p.minute > 59 || p.second > 60) return std::nullopt;
  const year_month_day date{year{p.year}, month{static_cast<unsigned>(p.month + 1)}, day{static_cast<unsigned>(p.day)}};
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{p.hour} + minutes{p.minute} + seconds{p.second};
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<sys_seconds> imf_fixdate(std::string_view text) {
  Cursor in(text);
  Parts p;
  in.one_of(kDays);
  in.literal(", ");
  p.day = in.digits(2);
  in.literal(" ");
  p.month = in.one_of(kMonths);
  in.literal(" ");
  p.year = in.digits(4);
  in.literal(" ");
  time_of_day(in, p);
  in.literal(" GMT");
  return in.ok() ? instant(in, p) : std::nullopt;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year is taken in the
// century that puts it nearest before or at 50 years after `now`.
std::optional<sys_seconds> rfc850_date(std::string_view text, system_clock::time_point now) {
  Cursor in(text);
  Parts p;
  in.one_of(kLongDays);
  in.literal(", ");
  p.day = in.digits(2);
  in.literal("-");
  p.month = in.one_of(kMonths);
  in.literal("-");
  const int two_digits = in.digits(2);
  in.literal(" ");
  time_of_day(in, p);
  in.literal(" GMT");
  if (!in.ok()) return std::nullopt;
  const int this_year = static_cast<int>(year_month_day{floor<days>(now)}.year());
  p.year = this_year - this_year % 100 + two_digits;
  if (p.year > this_year + 50) p.year -= 100;
  return instant(in, p);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<sys_seconds> asctime_date(std::string_view text) {
  Cursor in(text);
  Parts p;
  in.one_of(kDays);
  in.literal(" ");
  p.month = in.one_of(kMonths);
  in.literal(" ");
  if (in.peek() == ' ') {
    in.literal(" ");
    p.day = in.digits(1);
  } else {
    p.day = in.digits(2);
  }
  in.literal(" ");
  time_of_day(in, p);
  in.literal(" ");
  p.year = in.digits(4);
  return in.ok() ? instant(in, p) : std::nullopt;
}

std::optional<sys_seconds> any_date(std::string_view text, system_clock::time_point now) {
  if (auto at = imf_fixdate(text)) return at;
  if (auto at = rfc850_date(text, now)) return at;
  return asctime_date(text);
}

}  // namespace

std::optional<sys_seconds> parse_http_date(std::string_view text) {
  return any_date(trimmed(text), system_clock::now());
}

std::optional<seconds> retry_after_wait(std::string_view value, system_clock::time_point now) {
  // A wait beyond 2^31 s means "very long" (the RFC's own bound for
  // delta-seconds), which still adds to any time point without overflow.
  constexpr std::int64_t kMost = std::int64_t{1} << 31;
  const std::string_view text = trimmed(value);
  if (text.empty()) return std::nullopt;
  bool all_digits = true;
  for (char c : text) all_digits = all_digits && is_digit(c);
  if (all_digits) {
    std::int64_t total = 0;
    for (char c : text) {
      total = total * 10 + (c - '0');
      if (total > kMost) return seconds(kMost);
    }
    if (total == 0) return std::nullopt;
    return seconds(total);
  }
  const auto at = any_date(text, now);
  // Compared in milliseconds, which reach any year a date can name.
  const auto now_ms = floor<milliseconds>(now);
  if (!at || *at <= now_ms) return std::nullopt;
  // A date a fraction of a second ahead is still a wait of a second.
  return std::min(ceil<seconds>(*at - now_ms), seconds(kMost));
}

}  // namespace meterlo::http
