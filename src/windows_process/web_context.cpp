#include "windows_process/web_context.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "app/asset_protocol.h"
#include "logger_setup/log.h"
#include "connection/c_boundary.h"

namespace meterlo::shell {
namespace {

void answer_request(WebKitURISchemeRequest* request, const app::EmbeddedAssets& assets) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto response = app::serve_asset(assets, path != nullptr ? path : "");
  if (!response) {
    METERLO_LOG_ERROR("serve_request", "Failed to serve the web UI(error: {})", response.error());
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, response.error().c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(response->body.data(), response->body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response->body.size()));
  webkit_uri_scheme_response_set_content_type(answer, response->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (response->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
  }
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void serve_request(WebKitURISchemeRequest* request, gpointer assets) {
  guard_c_callback([&] { answer_request(request, *static_cast<const app::EmbeddedAssets*>(assets)); });
}

// Whether the process runs in the C (POSIX) locale: "C", "C.UTF-8",
// "POSIX".
bool is_c_locale(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  return name == "C" || name == "POSIX";
}

}  // namespace

bool is_own_uri(const char* uri) {
  if (uri == nullptr) return false;
  const std::string_view u(uri);
  return u == kOrigin || (u.size() > kOrigin.size() && u.substr(0, kOrigin.size()) == kOrigin &&
                          (u[kOrigin.size()] == '/' || u[kOrigin.size()] == '?'));
}

WebContext::WebContext(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
                       const app::EmbeddedAssets& assets)
    : assets_(assets) {
  const std::string data = data_dir.string(), cache = cache_dir.string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Everything the pages load is local.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // WebKit gives the pages the process's locale as navigator.language; in
  // the C locale (LANG unset, as some sessions and services start programs)
  // that is "C", which is no language tag, and every Intl constructor the
  // pages' libraries build from it throws. The pages choose their own
  // language from the settings; their formatting falls back to English.
  const gchar* const* names = g_get_language_names();
  if (names != nullptr && names[0] != nullptr && is_c_locale(names[0])) {
    const gchar* english[] = {"en-US", nullptr};
    webkit_web_context_set_preferred_languages(context_, english);
  }
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context_, scheme.c_str(), serve_request,
                                         const_cast<app::EmbeddedAssets*>(&assets_), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

WebContext::~WebContext() {
  if (context_ != nullptr) g_object_unref(context_);
}

}  // namespace meterlo::shell
