// The UI language a new settings record starts with.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace meterlo::settings {

// The UI language code for the desktop's first preferred language (GLib's
// g_get_language_names, i.e. LANGUAGE, LC_ALL, LC_MESSAGES, LANG): one of
// "ko", "en", "ja", "es", "de", "fr", "zh-CN", "zh-TW"; "en" when the user
// prefers something else or only the C locale. Any thread.
std::string default_language();

// The mapping applied to one locale or language name ("zh_TW.UTF-8",
// "ko-KR", "zh-Hant-TW"): codeset and modifier are dropped, "_" counts as
// "-", case is ignored. Chinese is "zh-TW" for Taiwan, Hong Kong, Macao or
// the traditional script and "zh-CN" otherwise; languages the UI does not
// offer give "en".
std::string default_language_from(std::string_view locale_name);

// The first name in the desktop's preference list that is not the C or POSIX
// locale, mapped by default_language_from; "en" when there is none.
std::string default_language_from_names(std::span<const std::string_view> names);

}  // namespace meterlo::settings
