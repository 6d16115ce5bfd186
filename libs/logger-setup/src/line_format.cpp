#include "line_format.h"

#include <fmt/format.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace meterlo::logger {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Out is std::string or spdlog's memory buffer; both have append(first, last).
template <class Out>
void append_text(std::string_view text, Out& out) {
  out.append(text.data(), text.data() + text.size());
}

template <class Out>
void escape_into(std::string_view text, Out& out) {
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!is_control(c)) continue;
    append_text(text.substr(run_start, i - run_start), out);
    run_start = i + 1;
    if (c == '\r') {
      append_text("\\r", out);
    } else if (c == '\n') {
      append_text("\\n", out);
    } else {
      const char escape[] = {'\\', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
      append_text(std::string_view(escape, sizeof escape), out);
    }
  }
  append_text(text.substr(run_start), out);
}

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical:  // never produced by our log calls
      return "ERROR";
    case spdlog::level::off:
    case spdlog::level::n_levels:
      break;
  }
  return "OFF";
}

}  // namespace

std::string format_rfc3339(std::chrono::system_clock::time_point time, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  const auto local = time_point_cast<nanoseconds>(time) + utc_offset;
  const auto day = floor<days>(local);
  const year_month_day date{day};
  const hh_mm_ss<nanoseconds> clock{local - day};

  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());

  const std::int64_t nanos = clock.subseconds().count();
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      text += fmt::format(".{:06}", nanos / 1'000);
    } else {
      text += fmt::format(".{:09}", nanos);
    }
  }

  const auto offset_minutes = duration_cast<minutes>(utc_offset).count();
  const auto magnitude = std::abs(offset_minutes);
  text += fmt::format("{}{:02}:{:02}", utc_offset < seconds::zero() ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string format_local_rfc3339(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  struct tm local {};
  std::chrono::seconds offset{0};
  if (localtime_r(&seconds, &local) != nullptr) offset = std::chrono::seconds{local.tm_gmtoff};
  return format_rfc3339(time, offset);
}

void append_escaped(std::string_view text, std::string& out) {
  escape_into(text, out);
}

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  escape_into(text, out);
  return out;
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  append_text(format_local_rfc3339(msg.time), dest);
  dest.push_back(' ');
  append_text(level_text(msg.level), dest);
  dest.push_back(' ');
  escape_into(std::string_view(msg.logger_name.data(), msg.logger_name.size()), dest);
  append_text(" - ", dest);
  escape_into(std::string_view(msg.payload.data(), msg.payload.size()), dest);
  append_text("\r\n", dest);
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
  return std::make_unique<LineFormatter>();
}

}  // namespace meterlo::logger
