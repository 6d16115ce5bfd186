/*
 * Registers the shell commands the resident runs itself into a ShellCommandTable with no window.
 * Each handler answers through its call's reply: the version as a JSON string, the restart by the
 * Result the supplied function returns, and open_url after a scheme check.
 */
#include "resident/program_commands.h"

#include <gio/gio.h>

#include <string>
#include <utility>

#include "meterlo/json_text.h"

namespace meterlo::shell {
namespace {

using Call = ShellCall<NoWindow>;

// Only addresses for a mail program, a phone, or the browser.
void open_url(Call& call) {
  const auto url_value = call.args.find("url");
  if (url_value == call.args.end() || !url_value->is_string()) return call.reply.error("open_url needs a url");
  const std::string url = url_value->get<std::string>();
  // g_uri_parse_scheme gives a newly allocated string or null; a null leaves `s` empty, which the
  // check below refuses.
  char* scheme = g_uri_parse_scheme(url.c_str());
  const std::string s = scheme != nullptr ? scheme : "";
  g_free(scheme);
  if (s != "mailto" && s != "tel" && s != "http" && s != "https") {
    return call.reply.error("this address may not be opened: only mailto, tel, http and https are allowed");
  }
  // The reply is sent at once: the launch's outcome is not waited for and does not reach the page.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
  call.reply.ok("null");
}

}  // namespace

void add_program_commands(ProgramCommandTable& table, const app::AppContext& context,
                          std::function<meterlo::Result<void, std::string>()> restart) {
  // `context` is captured by reference, which is why it must outlive the table.
  table.add("plugin:app|version",
            [&context](Call& call) { call.reply.ok(meterlo::json::string_text(context.version)); });
  table.add("plugin:process|restart", [restart = std::move(restart)](Call& call) {
    // A failed restart hands its error text to the page as the call's error.
    auto started = restart();
    started ? call.reply.ok("null") : call.reply.error(started.error());
  });
  table.add("plugin:opener|open_url", open_url);
}

}  // namespace meterlo::shell
