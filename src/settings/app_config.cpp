#include "settings/app_config.h"

#include <fcntl.h>
#include <unistd.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <system_error>

#include "meterlo/utf8.h"
#include "settings/paths.h"

namespace meterlo::settings {

const std::string_view kAppConfigTemplate =
    "# Meterlo Configuration\n"
    "\n"
    "logger:\n"
    "  # Log level: trace, debug, info, warn, error\n"
    "  level: info\n"
    "  \n"
    "  # Enable stdout logging\n"
    "  enable_stdout: true\n"
    "\n"
    "  # Number of startup log backups to retain\n"
    "  max_backup_files: 5\n"
    "\n"
    "watcher:\n"
    "  # File watcher interval in seconds (default: 60)\n"
    "  # Changes to this config file will be detected and applied\n"
    "  interval_secs: 60\n"
    "  \n"
    "  # Enable/disable config file watching (default: true)\n"
    "  enabled: true\n"
    "\n"
    "windows:\n"
    "  # Seconds the windows process stays after its last window hid (then it ends; the next show starts it again).\n"
    "  grace_secs: 60\n";

namespace {

// ---- Reading the YAML tree ----
//
// yaml-cpp merges nothing on its own but also refuses nothing: a key given
// twice stays twice in the map, and as<bool>() takes yes/no/on/off. So the
// tree is walked by hand. Messages carry positions, never the text read:
// the file is the user's and error texts end up in the log.

using ParseError = std::string;

std::string at(const YAML::Mark& mark) {
  if (mark.is_null()) return {};
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

ParseError invalid_type(std::string_view key, std::string_view expected, const YAML::Node& node) {
  return "invalid type for key `" + std::string(key) + "`, expected " + std::string(expected) + at(node.Mark());
}

ParseError invalid_value(std::string_view key, std::string_view expected, const YAML::Node& node) {
  return "invalid value for key `" + std::string(key) + "`, expected " + std::string(expected) + at(node.Mark());
}

// A scalar written without quotes and without a tag, or with the given core
// schema tag ("int", "bool").
bool is_plain_or_tagged(const YAML::Node& node, std::string_view core_tag) {
  const std::string& tag = node.Tag();
  return tag == "?" || tag == "tag:yaml.org,2002:" + std::string(core_tag);
}

std::optional<ParseError> read_text(const YAML::Node& node, std::string_view key, std::string& out) {
  if (!node.IsScalar()) return invalid_type(key, "a string", node);
  out = node.Scalar();
  return std::nullopt;
}

std::optional<ParseError> read_bool(const YAML::Node& node, std::string_view key, bool& out) {
  constexpr std::string_view kExpected = "a boolean (true or false)";
  if (!node.IsScalar() || !is_plain_or_tagged(node, "bool")) return invalid_type(key, kExpected, node);
  // Only the two spellings the template uses; yes/no/on/off and other cases
  // are refused rather than guessed.
  const std::string& text = node.Scalar();
  if (text == "true") {
    out = true;
  } else if (text == "false") {
    out = false;
  } else {
    return invalid_type(key, kExpected, node);
  }
  return std::nullopt;
}

// YAML 1.2 core integers without a minus: decimal with an optional "+",
// "0x" hexadecimal, "0o" octal.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  int base = 10;
  if (text.starts_with("0x")) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.starts_with("0o")) {
    base = 8;
    text.remove_prefix(2);
  } else if (text.starts_with('+')) {
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// An integer of type T, no larger than `max` when that is given (the
// expectation in the error then names the range).
template <class T>
std::optional<ParseError> read_unsigned(const YAML::Node& node, std::string_view key, T& out,
                                        std::optional<T> max = std::nullopt) {
  static_assert(std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>);
  std::string expected = sizeof(T) == 4 ? "an unsigned 32-bit integer" : "an unsigned 64-bit integer";
  if (max) expected = "an integer from 0 to " + std::to_string(*max);
  const T limit = max.value_or(std::numeric_limits<T>::max());
  if (!node.IsScalar() || !is_plain_or_tagged(node, "int")) return invalid_type(key, expected, node);
  std::optional<std::uint64_t> value = parse_unsigned(node.Scalar());
  if (!value || *value > limit) return invalid_value(key, expected, node);
  out = static_cast<T>(*value);
  return std::nullopt;
}

// Walks the entries of `map` in document order and hands each known key's
// value to `read(index, value)`. Unknown keys (and keys that are not
// scalars) are skipped; a known key given twice is refused.
template <std::size_t N, class Read>
std::optional<ParseError> read_fields(const YAML::Node& map, const std::array<std::string_view, N>& names,
                                      Read&& read) {
  std::array<bool, N> seen{};
  // Each entry is a proxy made by the iterator: bind it whole, never a
  // reference into `it->first`.
  for (const auto& entry : map) {
    const YAML::Node& key = entry.first;
    if (!key.IsScalar()) continue;
    for (std::size_t i = 0; i < N; ++i) {
      if (key.Scalar() != names[i]) continue;
      if (seen[i]) return "duplicate field `" + std::string(names[i]) + "`" + at(key.Mark());
      seen[i] = true;
      if (auto error = read(i, entry.second)) return error;
      break;
    }
  }
  return std::nullopt;
}

// A section is a map, or nothing at all (no value or null), which keeps the
// defaults already in `out`.
template <class Read>
std::optional<ParseError> read_section(const YAML::Node& node, std::string_view key, std::string_view record,
                                       Read&& read) {
  if (node.IsNull()) return std::nullopt;
  if (!node.IsMap()) return invalid_type(key, record, node);
  return read(node);
}

std::optional<ParseError> read_logger(const YAML::Node& map, LoggerConfig& out) {
  static constexpr std::array<std::string_view, 3> kNames{"level", "max_backup_files", "enable_stdout"};
  return read_fields(map, kNames, [&](std::size_t i, const YAML::Node& value) -> std::optional<ParseError> {
    switch (i) {
      case 0:
        return read_text(value, kNames[i], out.level);
      case 1:
        return read_unsigned(value, kNames[i], out.max_backup_files);
      default:
        return read_bool(value, kNames[i], out.enable_stdout);
    }
  });
}

std::optional<ParseError> read_watcher(const YAML::Node& map, WatcherConfig& out) {
  static constexpr std::array<std::string_view, 2> kNames{"interval_secs", "enabled"};
  return read_fields(map, kNames, [&](std::size_t i, const YAML::Node& value) -> std::optional<ParseError> {
    if (i == 0) return read_unsigned(value, kNames[i], out.interval_secs);
    return read_bool(value, kNames[i], out.enabled);
  });
}

std::optional<ParseError> read_windows(const YAML::Node& map, WindowsConfig& out) {
  static constexpr std::array<std::string_view, 1> kNames{"grace_secs"};
  return read_fields(map, kNames, [&](std::size_t i, const YAML::Node& value) -> std::optional<ParseError> {
    return read_unsigned(value, kNames[i], out.grace_secs, std::optional(kMaxWindowsGraceSecs));
  });
}

std::optional<ParseError> read_app_config(const YAML::Node& root, AppConfig& out) {
  if (!root.IsMap()) return "invalid type, expected struct AppConfig" + at(root.Mark());
  static constexpr std::array<std::string_view, 3> kNames{"logger", "watcher", "windows"};
  return read_fields(root, kNames, [&](std::size_t i, const YAML::Node& value) -> std::optional<ParseError> {
    switch (i) {
      case 0:
        return read_section(value, kNames[i], "struct LoggerConfig",
                            [&](const YAML::Node& map) { return read_logger(map, out.logger); });
      case 1:
        return read_section(value, kNames[i], "struct WatcherConfig",
                            [&](const YAML::Node& map) { return read_watcher(map, out.watcher); });
      default:
        return read_section(value, kNames[i], "struct WindowsConfig",
                            [&](const YAML::Node& map) { return read_windows(map, out.windows); });
    }
  });
}

// yaml-cpp appends the offending character or number to a few of its
// messages ("unknown escape character: q"); keep only the fixed part.
std::string reader_message(const YAML::Exception& e) {
  std::string message = e.msg.substr(0, e.msg.find(": "));
  if (message.empty()) message = "invalid YAML";
  return message + at(e.mark);
}

// ---- The document stream ----
//
// yaml-cpp 0.7's LoadAll never returns on a stray "," at document level (","
// alone, or "{a: 1},"): its parser reports an empty document without taking
// the token, and LoadAll keeps asking for the next one. So the stream is
// walked here one document at a time with an event handler that only notes
// where each document starts, and a document that begins where the one
// before it began is an error. Only then is the first document built (Load
// reads just one).

// Where the documents of a stream start.
class DocumentMarks final : public YAML::EventHandler {
 public:
  // The first token of the document: a document starting at the same
  // position as the one before took nothing from the stream.
  const YAML::Mark& start() const { return start_; }
  // The position of the document's root node ("the second starts at ...").
  const YAML::Mark& root() const { return root_; }

  void OnDocumentStart(const YAML::Mark& mark) override {
    start_ = mark;
    root_ = YAML::Mark::null_mark();
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { node(mark); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { node(mark); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t, const std::string&) override { node(mark); }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    node(mark);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {
    node(mark);
  }
  void OnMapEnd() override {}

 private:
  void node(const YAML::Mark& mark) {
    if (root_.is_null()) root_ = mark;
  }

  YAML::Mark start_ = YAML::Mark::null_mark();
  YAML::Mark root_ = YAML::Mark::null_mark();
};

// Reads the whole stream and checks that it holds exactly one document.
// Throws YAML::Exception as yaml-cpp does, for errors in any document.
std::optional<ParseError> check_one_document(const std::string& yaml) {
  std::istringstream in(yaml);
  YAML::Parser parser(in);
  DocumentMarks marks;
  std::size_t documents = 0;
  YAML::Mark previous_start = YAML::Mark::null_mark();
  std::optional<YAML::Mark> second;
  while (parser.HandleNextDocument(marks)) {
    if (documents > 0 && marks.start().pos == previous_start.pos) {
      // yaml-cpp's own words for a token it has no place for.
      return std::string(YAML::ErrorMsg::UNKNOWN_TOKEN) + at(marks.start());
    }
    previous_start = marks.start();
    if (++documents == 2) second = marks.root();
  }
  if (documents == 0) return std::string("no YAML document found");
  if (second) return "more than one YAML document; the second starts" + at(*second);
  return std::nullopt;
}

meterlo::Result<AppConfig, std::string> parse_app_config_or_throw(std::string_view yaml) {
  const std::string text(yaml);
  YAML::Node document;
  try {
    if (auto error = check_one_document(text)) return meterlo::fail(std::move(*error));
    document = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    return meterlo::fail(reader_message(e));
  }
  AppConfig config;
  if (auto error = read_app_config(document, config)) return meterlo::fail(std::move(*error));
  return config;
}

// ---- Files ----

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failing close can be reported.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

meterlo::Result<void, std::string> write_file(const std::filesystem::path& path, std::string_view content) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return meterlo::fail(errno_text(errno));
  while (!content.empty()) {
    ssize_t n = ::write(fd.get(), content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return meterlo::fail(errno_text(errno));
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  if (fd.close() != 0) return meterlo::fail(errno_text(errno));
  return {};
}

AppConfigNote problem(std::string_view what, std::string_view error) {
  return AppConfigNote{AppConfigNote::Kind::problem, std::string(what) + "(error: " + std::string(error) + ")"};
}

}  // namespace

meterlo::Result<AppConfig, std::string> parse_app_config(std::string_view yaml) {
  // yaml-cpp allocates freely (and a hostile file can ask a lot of it); a
  // failed allocation is a file we cannot read, not the end of the program.
  // The text fits the string's own buffer, so returning it allocates nothing.
  try {
    return parse_app_config_or_throw(yaml);
  } catch (const std::bad_alloc&) {
    return meterlo::fail(std::string("out of memory"));
  }
}

meterlo::Result<std::string, std::string> read_config_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return meterlo::fail(errno_text(errno));
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return meterlo::fail(errno_text(errno));  // a folder ends here: "Is a directory"
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!meterlo::is_valid_utf8(text)) return meterlo::fail(std::string("stream did not contain valid UTF-8"));
  return text;
}

AppConfig load_or_create_app_config() {
  return load_or_create_app_config(app_config_path());
}

AppConfig load_or_create_app_config(const std::filesystem::path& path) {
  std::vector<AppConfigNote> notes;
  AppConfig config = load_or_create_app_config(path, notes);
  for (const AppConfigNote& note : notes) std::cerr << note.text << "\n";
  return config;
}

AppConfig load_or_create_app_config(const std::filesystem::path& path, std::vector<AppConfigNote>& notes) {
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    bool folder_ready = true;
    if (path.has_parent_path()) {
      std::filesystem::create_directories(path.parent_path(), ec);
      if (ec) {
        notes.push_back(problem("Failed to create config directory", ec.message()));
        folder_ready = false;
      }
    }
    if (folder_ready) {
      if (auto written = write_file(path, kAppConfigTemplate); !written) {
        notes.push_back(problem("Failed to create example config file", written.error()));
      }
    }
  }

  auto text = read_config_file(path);
  if (!text) {
    notes.push_back(problem("Failed to read config file", text.error()));
    return AppConfig{};
  }
  auto config = parse_app_config(*text);
  if (!config) {
    notes.push_back(problem("Failed to parse config file", config.error()));
    return AppConfig{};
  }
  notes.push_back(AppConfigNote{AppConfigNote::Kind::loaded, "Config loaded(path: " + path.string() + ")"});
  return std::move(config).value();
}

}  // namespace meterlo::settings
