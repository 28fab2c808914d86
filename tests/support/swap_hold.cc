// Preloaded into a viewer by the display-loss tests: holds one of the GL
// library's buffer swaps at the point where it asks the X connection how
// large a request may be, until the connection is lost. That puts the loss
// inside a swap every time, which otherwise happens only when the server
// goes in the few milliseconds between the window's check of the connection
// and the GL library's first write of the frame.
//
// ZEM_SWAP_HOLD names a path: once `<path>.arm` exists, the next such call
// made by the GL library creates `<path>.held` and waits there. Calls made
// by anything else (the X library, the toolkit) pass straight through.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <string>

namespace {

std::atomic<bool> held{false};

bool calledByTheGlLibrary(void *caller) {
  Dl_info info;
  return dladdr(caller, &info) && info.dli_fname && strstr(info.dli_fname, "libEGL");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t xcb_get_maximum_request_length(xcb_connection_t *c) {
  using Real = uint32_t (*)(xcb_connection_t *);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "xcb_get_maximum_request_length"));
  const char *path = getenv("ZEM_SWAP_HOLD");
  if (path && !held.load() && calledByTheGlLibrary(__builtin_return_address(0)) &&
      access((std::string(path) + ".arm").c_str(), F_OK) == 0 && !held.exchange(true)) {
    int marker = open((std::string(path) + ".held").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (marker >= 0) close(marker);
    // Until the server has closed its end (bounded, so that a test that
    // never takes the server away still ends).
    const int fd = xcb_get_file_descriptor(c);
    char byte;
    for (int i = 0; i < 120000 && !xcb_connection_has_error(c) && recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
         ++i) {
      timespec pause{0, 1000000};
      nanosleep(&pause, nullptr);
    }
    // As the GL library's own request for the window's size does in a swap,
    // a round trip on the closed connection marks it broken.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  return real(c);
}
