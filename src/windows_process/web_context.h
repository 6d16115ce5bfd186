// The one WebKit web context both windows share (one web process for both
// pages) and the custom scheme it serves the embedded web UI from,
// meterlo://localhost/.
//
// Threads: GTK thread only.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/embedded_assets.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace meterlo::shell {

inline constexpr std::string_view kScheme = "meterlo";
inline constexpr std::string_view kOrigin = "meterlo://localhost";

// Whether `uri` is one of the program's own pages (under kOrigin).
bool is_own_uri(const char* uri);

class WebContext {
 public:
  // Persistent WebKit data (local storage and the like) goes to
  // `data_dir`, its caches to `cache_dir`. `assets` must outlive this.
  WebContext(const std::filesystem::path& data_dir, const std::filesystem::path& cache_dir,
             const app::EmbeddedAssets& assets);
  ~WebContext();
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  WebKitWebContext* get() const { return context_; }

 private:
  const app::EmbeddedAssets& assets_;
  WebKitWebContext* context_ = nullptr;
};

}  // namespace meterlo::shell
