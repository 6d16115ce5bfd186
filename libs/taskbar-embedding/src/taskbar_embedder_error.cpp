/*
 * Turns an error kind into its message text; the bounds and Win32 kinds put their stored detail
 * first, naming the window or the operation that failed.
 */
#include "trelmon/taskbar_embedder_error.h"

namespace trelmon {

std::string TaskbarEmbedderError::to_string() const {
  switch (kind_) {
    case Kind::InvalidHostedWindow:
      return "hosted window handle is invalid";
    case Kind::TaskbarNotFound:
      return "Windows taskbar window was not found";
    case Kind::BoundsUnavailable:
      return detail_ + " window bounds are unavailable";
    case Kind::Win32Failed:
      return detail_ + " failed";
  }
  return {};  // not reached: every case returns
}

}  // namespace trelmon
