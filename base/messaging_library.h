#pragma once
// The messaging library, loaded when a composition first talks to a runner.
//
// Most runs have no runner, and the library brings a dozen others with it
// (Kerberos, multicast transports, a crypto library): loading them at start
// costs every run their relocation and resident pages. Code that talks to a
// runner calls the library through messaging() instead of linking it; a
// process that also links it (a test playing the runner) gets the same
// loaded copy, so messages and sockets pass between the two freely.

#include <zmq.h>

#define ZEM_MESSAGING_FUNCTIONS(X)                                                                            \
  X(ctx_new) X(ctx_set) X(ctx_term) X(socket) X(close) X(bind) X(connect) X(setsockopt) X(getsockopt) X(poll) \
  X(strerror) X(msg_init) X(msg_init_size) X(msg_data) X(msg_size) X(msg_more) X(msg_move)           \
  X(msg_send) X(msg_recv) X(msg_close)

namespace zem {

struct MessagingLibrary {
  bool loaded = false;
#define ZEM_MESSAGING_POINTER(name) decltype(&::zmq_##name) name = nullptr;
  ZEM_MESSAGING_FUNCTIONS(ZEM_MESSAGING_POINTER)
#undef ZEM_MESSAGING_POINTER
  decltype(&::zmq_errno) lastError = nullptr;  // zmq_errno: errno is a macro
};

// The library, loaded at the first call; when it can't be (logged once),
// `loaded` is false and no function may be called.
const MessagingLibrary &messaging();

}  // namespace zem
