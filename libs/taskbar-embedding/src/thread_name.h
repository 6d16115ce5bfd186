// Names the calling thread for debuggers and system tools, as far as the
// system allows (Linux keeps 15 bytes).
#pragma once

#include <string_view>

namespace trelmon::detail {

void set_current_thread_name(std::string_view name);

}  // namespace trelmon::detail
