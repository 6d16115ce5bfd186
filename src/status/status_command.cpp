#include "status/status_command.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/asset_protocol.h"
#include "app/build_id.h"
#include "app/embedded_assets.h"
#include "glance/glance_texts.h"
#include "glance/usage_report.h"
#include "settings/settings_store.h"
#include "status/status_format.h"

namespace meterlo::status {
namespace {

constexpr const char* kBusName = "com.meterlo.so";
constexpr const char* kObjectPath = "/com/meterlo/so";
constexpr const char* kInterface = "com.meterlo.so.Usage1";
// A running program answers at once; one that hangs must not hang a bar.
constexpr int kCallTimeoutMs = 5000;

constexpr int kExitBadOptions = 2;

struct Options {
  FormatOptions format;
  bool watch = false;
};

// What the program's settings give this command.
struct Speech {
  settings::Settings settings;
};

Speech load_speech() {
  Speech speech;
  auto stored = settings::read_stored_settings_only();
  speech.settings = stored ? std::move(stored).value() : settings::Settings::defaults();
  return speech;
}

// The settings' language's texts, read from the embedded translation tables
// the first time one is needed: a running program's answer printed as JSON
// needs none, and unpacking and scanning the tables of every language is
// most of this command's own time.
class Texts {
 public:
  explicit Texts(std::string language) : language_(std::move(language)) {}
  Texts(const Texts&) = delete;
  Texts& operator=(const Texts&) = delete;

  const glance::GlanceTexts& get() {
    if (!texts_) {
      auto served = app::serve_asset(app::embedded_ui_assets(), "/i18n-tables.json");
      if (served && served->path == "/i18n-tables.json") {
        tables_ = glance::TranslationTables::parse_for(served->body, language_);
      }
      texts_.emplace(tables_, language_);
    }
    return *texts_;
  }

  TextsSource source() {
    return [this]() -> const glance::GlanceTexts& { return get(); };
  }

 private:
  std::string language_;
  glance::TranslationTables tables_;  // before texts_, which refers to it
  std::optional<glance::GlanceTexts> texts_;
};

// The running program's document, or why there is none.
using BusAnswer = std::variant<std::string, Absence>;

// Why GetUsage failed, as a user would be told.
Absence absence_of(const GError* error) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return Absence::not_running;
  }
  // A program from before the interface (the hour after an upgrade, until
  // it restarts): the name is there, the method is not.
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT)) {
    return Absence::older_program;
  }
  // A time-out (a stopped or hung program) and anything else it answered.
  return Absence::not_answering;
}

BusAnswer answer_of(GVariant* reply, const GError* error) {
  if (reply == nullptr) return absence_of(error);
  const gchar* document = nullptr;
  g_variant_get(reply, "(&s)", &document);
  std::string out(document);
  g_variant_unref(reply);
  return out;
}

BusAnswer running_document(GDBusConnection* bus) {
  if (bus == nullptr) return Absence::not_running;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, "GetUsage", nullptr, G_VARIANT_TYPE("(s)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  auto answer = answer_of(reply, error);
  g_clear_error(&error);
  return answer;
}

// What stands on stderr when nothing can be printed.
const char* nothing_recorded_key(Absence absence) {
  switch (absence) {
    case Absence::not_running:
      return "status.nothingRecorded";
    case Absence::not_answering:
      return "status.nothingRecordedNotAnswering";
    case Absence::older_program:
      return "status.nothingRecordedOlderProgram";
  }
  return "status.nothingRecorded";
}

// The texts a format needs: the JSON format prints the answer as it is, in
// no language, and so never loads the tables.
std::function<const glance::GlanceTexts&()> texts_for(const Options& options, Texts& texts) {
  if (options.format.format == Format::json) {
    return []() -> const glance::GlanceTexts& {
      static const glance::TranslationTables kNoTables;
      static const glance::GlanceTexts kNoTexts(kNoTables, "en");
      return kNoTexts;
    };
  }
  return texts.source();
}

void report(FormatError error, const Options& options, Texts& texts) {
  switch (error) {
    case FormatError::unreadable:
      std::fputs("meterlo status: the program's answer could not be read\n", stderr);
      return;
    case FormatError::no_profile:
      std::fprintf(stderr, "%s\n",
                   texts.get().text("status.noProfile", {{"profile", options.format.profile.value_or("")}}).c_str());
      return;
  }
}

void print(const std::string& lines) {
  if (lines.empty()) return;
  std::fputs(lines.c_str(), stdout);
  std::fflush(stdout);
}

// --watch: follows the program on the bus until the process is ended.
struct Watch {
  // How often a program that holds the name but gives no usage (stopped,
  // or an older one) is asked again: it may answer, or be replaced by one
  // with the interface, without the name changing hands.
  static constexpr guint kAskAgainSeconds = 30;

  const Options& options;
  const Speech& speech;
  Texts& texts;
  const RecordedReader& read_recorded;
  GDBusConnection* bus;
  WatchedOutput output;
  std::optional<std::string> last_document;  // the running program's latest
  std::optional<std::string> recorded;       // the history's, read once per absence
  bool read_history = false;
  bool said_nothing_recorded = false;
  GCancellable* cancellable = nullptr;  // the GetUsage call on its way
  guint clock_timer = 0;                // the next time the printed text may read differently
  guint ask_timer = 0;                  // asking a silent program again

  ~Watch() {
    stop_timer(clock_timer);
    stop_timer(ask_timer);
    if (cancellable != nullptr) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
  }

  static void stop_timer(guint& timer) {
    if (timer != 0) g_source_remove(timer);
    timer = 0;
  }

  void show(std::string document) {
    if (auto printed = output.show(std::move(document), std::chrono::system_clock::now())) {
      print(*printed);
    } else {
      report(printed.error(), options, texts);
    }
    schedule_clock();
  }

  // A timer to the next moment the printed text may read differently (a
  // countdown's minute, a reset, "as of" at midnight); a new line only
  // when it does. Capped at a minute, so a suspend or a change of the
  // clock leaves it at most a minute behind.
  void schedule_clock() {
    stop_timer(clock_timer);
    const auto now = std::chrono::system_clock::now();
    const auto next = output.next_tick(now);
    if (!next) return;
    const auto wait =
        std::clamp<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count(), 1, 60'000);
    clock_timer = g_timeout_add(
        static_cast<guint>(wait),
        +[](gpointer data) -> gboolean {
          auto* watch = static_cast<Watch*>(data);
          watch->clock_timer = 0;
          print(watch->output.tick(std::chrono::system_clock::now()));
          watch->schedule_clock();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void program_answered(std::string document) {
    stop_timer(ask_timer);
    read_history = false;
    recorded.reset();
    last_document = document;
    show(std::move(document));
  }

  // No usage from the bus: the program's last figures, else the history's,
  // marked with why.
  void program_absent(Absence absence) {
    if (absence != Absence::not_running && ask_timer == 0) {
      ask_timer = g_timeout_add_seconds(
          kAskAgainSeconds,
          +[](gpointer data) -> gboolean {
            static_cast<Watch*>(data)->ask();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    if (absence == Absence::not_running) stop_timer(ask_timer);
    if (last_document) {
      show(mark_absent(*last_document, absence));
      return;
    }
    if (!read_history) {
      recorded = read_recorded(speech.settings, texts.source());
      read_history = true;
    }
    if (recorded) {
      show(mark_absent(*recorded, absence));
      return;
    }
    if (!said_nothing_recorded) {
      std::fprintf(stderr, "%s\n", texts.get().text(nothing_recorded_key(absence)).c_str());
      said_nothing_recorded = true;
    }
  }

  void ask() {
    if (cancellable != nullptr) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    cancellable = g_cancellable_new();
    g_dbus_connection_call(
        bus, kBusName, kObjectPath, kInterface, "GetUsage", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            // The watch asked again, the name went, or the watch ends.
            g_error_free(error);
            return;
          }
          auto answer = answer_of(reply, error);
          g_clear_error(&error);
          auto* watch = static_cast<Watch*>(data);
          if (auto* document = std::get_if<std::string>(&answer)) {
            watch->program_answered(std::move(*document));
          } else {
            watch->program_absent(std::get<Absence>(answer));
          }
        },
        this);
  }
};

// Runs the loop until standard output has no reader: a bar that quit or
// restarted closes its end of the pipe, and its old command goes with it
// rather than waiting for its next line.
int run_until_output_closes() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_fd_add(
      STDOUT_FILENO, GIOCondition(G_IO_ERR | G_IO_HUP),
      +[](gint, GIOCondition, gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}

int watch(const Options& options, const Speech& speech, Texts& texts, const RecordedReader& read_recorded) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  Watch state{options,       speech,      texts,
              read_recorded, bus,         WatchedOutput(options.format, texts_for(options, texts)),
              std::nullopt,  std::nullopt};
  if (bus == nullptr) {
    // Without a session bus no program can be followed: the history's
    // figures stay, and so does this command, as a bar expects.
    std::fprintf(stderr, "meterlo status: no session bus (%s)\n", error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    state.program_absent(Absence::not_running);
    return run_until_output_closes();
  }
  // Subscribed before the name is watched, so no change falls between the
  // first answer and the subscription.
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kBusName, kInterface, "Changed", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
          gpointer data) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
        const gchar* document = nullptr;
        g_variant_get(parameters, "(&s)", &document);
        static_cast<Watch*>(data)->program_answered(document);
      },
      &state, nullptr);
  const guint name_watch = g_bus_watch_name_on_connection(
      bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<Watch*>(data)->ask(); },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        if (watch->cancellable != nullptr) g_cancellable_cancel(watch->cancellable);
        watch->program_absent(Absence::not_running);
      },
      &state, nullptr);
  const int code = run_until_output_closes();
  g_bus_unwatch_name(name_watch);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_object_unref(bus);
  return code;
}

}  // namespace

int run_status_command(int argc, char** argv, const RecordedReader& read_recorded) {
  gchar* format_name = nullptr;
  gchar* profile = nullptr;
  gboolean watch_flag = FALSE;
  gboolean help = FALSE;
  gboolean recorded_only = FALSE;
  GOptionEntry entries[] = {
      {"format", 'f', 0, G_OPTION_ARG_STRING, &format_name, "How to print: text (default), json or waybar", "FORMAT"},
      {"profile", 'p', 0, G_OPTION_ARG_STRING, &profile, "Only the profile with this id or name (as its card shows it)",
       "PROFILE"},
      {"watch", 'w', 0, G_OPTION_ARG_NONE, &watch_flag, "Print a line at start and at each change, and keep running",
       nullptr},
      {"help", 'h', 0, G_OPTION_ARG_NONE, &help, "Show this help and exit", nullptr},
      // The launcher's question to the resident when the program gave it no
      // usage: the history alone, without asking the bus a second time.
      {"recorded", 0, G_OPTION_FLAG_HIDDEN, G_OPTION_ARG_NONE, &recorded_only, nullptr, nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  // GLib's usage line names the program by argv[0]; ours is two words.
  const auto parsed = shell::parse_options(
      argc, argv, entries,
      "Prints the usage Meterlo shows, for status bars and scripts. Reads the running program, or the usage it last "
      "recorded when it does not run; never asks a provider itself.",
      "Exit status: 0 printed, 2 bad options or no such profile, 3 Meterlo is not running (or does not answer) and "
      "has recorded no usage.\n",
      "meterlo status");
  std::unique_ptr<gchar, decltype(&g_free)> format_owner(format_name, &g_free);
  std::unique_ptr<gchar, decltype(&g_free)> profile_owner(profile, &g_free);
  std::string problem;
  if (!parsed.parsed) {
    problem = parsed.error;
  } else if (parsed.left.size() > 1) {
    problem = "unexpected argument " + parsed.left[1];
  }
  Options options;
  if (problem.empty() && format_name != nullptr) {
    const auto format = format_named(format_name);
    if (!format) {
      problem = std::string("unknown format ") + format_name + " (text, json or waybar)";
    } else {
      options.format.format = *format;
    }
  }
  if (!problem.empty()) {
    std::fprintf(stderr, "meterlo status: %s\n\n%s", problem.c_str(), parsed.usage.c_str());
    return kExitBadOptions;
  }
  if (help) {
    std::fputs(parsed.usage.c_str(), stdout);
    return 0;
  }
  if (profile != nullptr) options.format.profile = profile;
  options.watch = watch_flag;

  const Speech speech = load_speech();
  options.format.use_24_hour_time = speech.settings.use_24_hour_time;
  Texts texts(speech.settings.language);
  if (options.watch) return watch(options, speech, texts, read_recorded);

  BusAnswer answer = Absence::not_running;
  if (!recorded_only) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    answer = running_document(bus);
    if (bus != nullptr) g_object_unref(bus);
  }
  std::optional<std::string> document;
  if (auto* running = std::get_if<std::string>(&answer)) {
    document = std::move(*running);
  } else {
    const Absence absence = std::get<Absence>(answer);
    document = read_recorded(speech.settings, texts.source());
    if (!document) {
      std::fprintf(stderr, "%s\n", texts.get().text(nothing_recorded_key(absence)).c_str());
      return kExitNothingRecorded;
    }
    document = mark_absent(*document, absence);
  }
  WatchedOutput output(options.format, texts_for(options, texts));
  auto printed = output.show(std::move(*document), std::chrono::system_clock::now());
  if (!printed) {
    report(printed.error(), options, texts);
    return kExitBadOptions;
  }
  print(*printed);
  return 0;
}

std::optional<int> answer_before_start(int argc, char** argv, shell::CommandLine& line,
                                       const RecordedReader& read_recorded) {
  if (argc > 1 && std::string_view(argv[1]) == kStatusWord) {
    return run_status_command(argc - 1, argv + 1, read_recorded);
  }
  line = shell::parse_command_line(argc, argv, app::version_line("meterlo"));
  if (!line.exit) return std::nullopt;
  std::fputs(line.out.c_str(), stdout);
  std::fputs(line.err.c_str(), stderr);
  return line.exit_code;
}

}  // namespace meterlo::status
