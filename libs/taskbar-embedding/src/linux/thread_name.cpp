#include "thread_name.h"

#include <pthread.h>

#include <string>

namespace trelmon::detail {

void set_current_thread_name(std::string_view name) {
  // pthread_setname_np refuses names past 15 bytes; the start is the
  // telling bit.
  const std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace trelmon::detail
