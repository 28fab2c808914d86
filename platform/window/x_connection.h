#pragma once
// Connections to the X server opened by this process take turns.

#include <mutex>

namespace zem::window {

// Held while the process opens a connection to the X server. The X
// libraries keep the authority file's name in one static buffer that two
// connections opened at once both write (and may free), and the window
// toolkit starts on the main thread while a worker opens the GL display.
// It comes after the GL context in the lock order (the GL display is opened
// while the shared context is made), and nothing holding it enters GL or
// waits on another thread.
std::mutex &xConnectionMutex();

}  // namespace zem::window
