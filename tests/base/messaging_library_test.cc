// The messaging library comes with the first use, not with the program:
// nothing here links it, so what is mapped is what was loaded.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "base/messaging_library.h"
#include "base/telemetry.h"

namespace {

// Checks that libzmq enters the process only when zem::messaging() is first called, by searching
// /proc/self/maps before and after that call. The test then uses the returned object's functions
// to carry one message between two paired in-process sockets. The first check holds only while
// nothing earlier in the same process has loaded the library.
bool mapped(const char *library) {
  std::ifstream maps("/proc/self/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find(library) != std::string::npos;
}

TEST(MessagingLibrary, ComesWithTheFirstUseAndCarriesAMessage) {
  EXPECT_FALSE(mapped("libzmq.so"));
  const zem::MessagingLibrary &messaging = zem::messaging();
  ASSERT_TRUE(messaging.loaded);
  EXPECT_TRUE(mapped("libzmq.so.5"));

  void *context = messaging.ctx_new();
  ASSERT_TRUE(context);
  void *receiver = messaging.socket(context, ZMQ_PAIR);
  void *sender = messaging.socket(context, ZMQ_PAIR);
  ASSERT_EQ(messaging.bind(receiver, "inproc://messaging-library-test"), 0);
  ASSERT_EQ(messaging.connect(sender, "inproc://messaging-library-test"), 0);
  zmq_msg_t payload;
  zemInitMessageWithString(&payload, "carried");
  char *error = nullptr;
  zemSend("test", sender, ZemTelemetryError, &payload, 1, false, &error);
  EXPECT_EQ(error, nullptr) << error;
  // The type frame comes ahead of the payload and each receive takes one frame, so the int must be
  // read before the text.
  EXPECT_EQ(zemReceiveInt(receiver, &error), ZemTelemetryError);
  char *text = zemReceiveAndCopyString(receiver, &error);
  EXPECT_STREQ(text, "carried");
  EXPECT_EQ(error, nullptr) << error;
  free(text);
  free(error);
  // ctx_term waits until the context's sockets are closed, so both closes come first.
  messaging.close(sender);
  messaging.close(receiver);
  messaging.ctx_term(context);
}

}  // namespace
