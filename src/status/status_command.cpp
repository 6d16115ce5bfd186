#include "status/status_command.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The running program's document; nullopt when none answers.
std::optional<std::string> running_document(GDBusConnection* bus) {
  if (bus == nullptr) return std::nullopt;
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, kBusName, kObjectPath, kInterface, "GetUsage", nullptr, G_VARIANT_TYPE("(s)"),
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  const gchar* document = nullptr;
  g_variant_get(reply, "(&s)", &document);
  std::string out(document);
  g_variant_unref(reply);
  return out;
}

class Printer {
 public:
  Printer(const Options& options, Texts& texts) : options_(options), texts_(texts) {}

  // Prints the document's lines unless they are the ones printed last;
  // false when the document names no such profile or cannot be read (said
  // on stderr).
  bool print(const std::string& document) {
    // The JSON format prints the answer as it is, in no language.
    static const glance::TranslationTables kNoTables;
    static const glance::GlanceTexts kNoTexts(kNoTables, "en");
    const auto& texts = options_.format.format == Format::json ? kNoTexts : texts_.get();
    auto lines = format_usage(document, options_.format, texts, std::chrono::system_clock::now());
    if (!lines) {
      report(lines.error());
      return false;
    }
    if (*lines == last_) return true;
    last_ = std::move(lines).value();
    std::fputs(last_.c_str(), stdout);
    std::fflush(stdout);
    return true;
  }

  void report(FormatError error) const {
    switch (error) {
      case FormatError::unreadable:
        std::fputs("meterlo status: the program's answer could not be read\n", stderr);
        return;
      case FormatError::no_profile:
        std::fprintf(
            stderr, "%s\n",
            texts_.get().text("status.noProfile", {{"profile", options_.format.profile.value_or("")}}).c_str());
        return;
    }
  }

 private:
  const Options& options_;
  Texts& texts_;
  std::string last_;
};

// --watch: follows the program on the bus until the process is ended.
struct Watch {
  const Options& options;
  const Speech& speech;
  Texts& texts;
  const RecordedReader& read_recorded;
  GDBusConnection* bus;
  Printer printer;
  std::optional<std::string> last_document;  // the running program's latest
  bool said_nothing_recorded = false;
  GCancellable* cancellable = nullptr;  // the GetUsage call on its way

  void show(const std::string& document) {
    last_document = document;
    printer.print(document);
  }

  void program_gone() {
    if (last_document) {
      printer.print(mark_not_running(*last_document));
      return;
    }
    if (auto recorded = read_recorded(speech.settings, texts.source())) {
      printer.print(*recorded);
      return;
    }
    if (!said_nothing_recorded) {
      std::fprintf(stderr, "%s\n", texts.get().text("status.nothingRecorded").c_str());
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
          if (reply == nullptr) {
            // Cancelled: the watch asked again or the name went.
            g_clear_error(&error);
            return;
          }
          const gchar* document = nullptr;
          g_variant_get(reply, "(&s)", &document);
          static_cast<Watch*>(data)->show(document);
          g_variant_unref(reply);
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
  Watch state{options, speech, texts, read_recorded, bus, Printer(options, texts), std::nullopt, false, nullptr};
  if (bus == nullptr) {
    // Without a session bus no program can be followed: the history's
    // figures stay, and so does this command, as a bar expects.
    std::fprintf(stderr, "meterlo status: no session bus (%s)\n", error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    state.program_gone();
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
        static_cast<Watch*>(data)->show(document);
      },
      &state, nullptr);
  const guint name_watch = g_bus_watch_name_on_connection(
      bus, kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) { static_cast<Watch*>(data)->ask(); },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        if (watch->cancellable != nullptr) g_cancellable_cancel(watch->cancellable);
        watch->program_gone();
      },
      &state, nullptr);
  const int code = run_until_output_closes();
  g_bus_unwatch_name(name_watch);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  if (state.cancellable != nullptr) {
    g_cancellable_cancel(state.cancellable);
    g_object_unref(state.cancellable);
  }
  g_object_unref(bus);
  return code;
}

}  // namespace

int run_status_command(int argc, char** argv, const RecordedReader& read_recorded) {
  gchar* format_name = nullptr;
  gchar* profile = nullptr;
  gboolean watch_flag = FALSE;
  gboolean help = FALSE;
  GOptionEntry entries[] = {
      {"format", 'f', 0, G_OPTION_ARG_STRING, &format_name, "How to print: text (default), json or waybar", "FORMAT"},
      {"profile", 'p', 0, G_OPTION_ARG_STRING, &profile, "Only the profile with this id or label", "PROFILE"},
      {"watch", 'w', 0, G_OPTION_ARG_NONE, &watch_flag, "Print a line at start and at each change, and keep running",
       nullptr},
      {"help", 'h', 0, G_OPTION_ARG_NONE, &help, "Show this help and exit", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  // GLib's usage line names the program by argv[0]; ours is two words.
  const auto parsed = shell::parse_options(
      argc, argv, entries,
      "Prints the usage Meterlo shows, for status bars and scripts. Reads the running program, or the usage it last "
      "recorded when it does not run; never asks a provider itself.",
      "Exit status: 0 printed, 2 bad options or no such profile, 3 Meterlo is not running and has recorded no "
      "usage.\n",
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

  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  auto document = running_document(bus);
  if (bus != nullptr) g_object_unref(bus);
  if (!document) document = read_recorded(speech.settings, texts.source());
  if (!document) {
    std::fprintf(stderr, "%s\n", texts.get().text("status.nothingRecorded").c_str());
    return kExitNothingRecorded;
  }
  Printer printer(options, texts);
  return printer.print(*document) ? 0 : kExitBadOptions;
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
