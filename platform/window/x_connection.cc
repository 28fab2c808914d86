#include "platform/window/x_connection.h"

namespace zem::window {

std::mutex &xConnectionMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace zem::window
