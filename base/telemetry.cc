/*
 * Builds, sends and receives the frames that a composition and its runner exchange, calling ZeroMQ
 * through the table from messaging(). The typed initializers fill a message that zemSend passes on
 * behind a type frame and then closes; the fixed-size receivers go through zemReceiveBlocking and
 * its size check. A failed send or receive is turned into a text, which report() either hands to
 * the caller or logs. No state is kept here between calls, but the library must have loaded before
 * the first one, since a function it couldn't find is a null pointer.
 */
#include "base/telemetry.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "base/messaging_library.h"
#include "framework/app.h"

namespace {

// Failures are reported under this module's historical source name, so that
// log readers find the same places as before.
constexpr const char *kLogFile = "../base/ZemTelemetry.c";

__attribute__((format(printf, 1, 2))) char *makeText(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char *text = nullptr;
  // vasprintf leaves the pointer undefined when it fails, so it is set back to null for report()
  // to recognise.
  if (vasprintf(&text, format, arguments) < 0) text = nullptr;
  va_end(arguments);
  return text;
}

// Hands the text to the caller, or logs and frees it.
void report(char *text, char **error, unsigned int line, const char *function) {
  if (!text) return;
  if (error) {
    *error = text;
    return;
  }
  ZemLog(kLogFile, line, function, "%s", text);
  free(text);
}

void initMessage(zmq_msg_t *message, const void *data, size_t size) {
  if (zem::messaging().msg_init_size(message, size) != 0) {
    // Sent as an empty frame, which the receiver reads as missing.
    ZemLog(kLogFile, __LINE__, "initMessage", "Error: Couldn't allocate a message of %zu bytes for the runner.", size);
    // The message must still be a valid one, because zemSend goes on to send and close it without
    // knowing what happened here.
    zem::messaging().msg_init(message);
    return;
  }
  if (size) memcpy(zem::messaging().msg_data(message), data, size);
}

}  // namespace

extern "C" {

void zemInitMessageWithString(zmq_msg_t *message, const char *string) {
  if (!string) {
    zem::messaging().msg_init(message);
    return;
  }
  // The terminator travels too: "abc" makes a 4-byte frame and an empty text a 1-byte one, which
  // keeps an empty text apart from null with its 0 bytes.
  initMessage(message, string, strlen(string) + 1);
}

void zemInitMessageWithInt(zmq_msg_t *message, int value) { initMessage(message, &value, sizeof(value)); }

void zemInitMessageWithBool(zmq_msg_t *message, bool value) {
  // Goes through a char so that the frame is exactly one byte holding 1 or 0, whatever the size of
  // bool.
  char byte = value ? 1 : 0;
  initMessage(message, &byte, 1);
}

void zemInitMessageWithUnsignedInt64(zmq_msg_t *message, uint64_t value) {
  initMessage(message, &value, sizeof(value));
}

char *zemCopyStringFromMessage(zmq_msg_t *message) {
  size_t size = zem::messaging().msg_size(message);
  if (size == 0) return nullptr;
  // A peer decides the size: the copy may be refused, never assumed.
  char *string = size < SIZE_MAX ? static_cast<char *>(malloc(size + 1)) : nullptr;
  if (!string) {
    ZemLog(kLogFile, __LINE__, "zemCopyStringFromMessage",
           "Error: Couldn't allocate %zu bytes for a text received from the runner.", size);
    return nullptr;
  }
  memcpy(string, zem::messaging().msg_data(message), size);
  string[size] = 0;
  return string;
}

void zemSend(const char *socketName, void *socket, int type, zmq_msg_t *messages, unsigned int messageCount,
             bool isNonBlocking, char **error) {
  int nonBlocking = isNonBlocking ? ZMQ_DONTWAIT : 0;
  int failure = 0;

  zmq_msg_t typeMessage;
  zemInitMessageWithInt(&typeMessage, type);
  // With payload to follow, the type frame is marked as having more, so that the receiver gets
  // type and payload as one multipart message; with a messageCount of 0 it is the whole message.
  if (zem::messaging().msg_send(&typeMessage, socket, (messageCount ? ZMQ_SNDMORE : 0) | nonBlocking) < 0) failure = zem::messaging().lastError();
  zem::messaging().msg_close(&typeMessage);

  // The first failure ends the loop and its code is kept for the text below. With three payload
  // frames, frames 0 and 1 carry ZMQ_SNDMORE and frame 2 does not, which completes the message.
  for (unsigned int i = 0; !failure && i < messageCount; ++i)
    if (zem::messaging().msg_send(&messages[i], socket, (i + 1 < messageCount ? ZMQ_SNDMORE : 0) | nonBlocking) < 0)
      failure = zem::messaging().lastError();

  // A sent message is already empty; closing it again is harmless.
  for (unsigned int i = 0; i < messageCount; ++i) zem::messaging().msg_close(&messages[i]);

  if (!failure) return;
  char *text = failure == EAGAIN
                   ? makeText("The connection between the composition and runner timed out when trying to send a "
                              "message of type %i on '%s'",
                              type, socketName)
                   : makeText("The connection between the composition and runner failed when trying to send a "
                              "message of type %i on '%s' (%s)",
                              type, socketName, zem::messaging().strerror(failure));
  report(text, error, 243, "zemSend");
}

void zemReceiveBlocking(void *socket, void *data, size_t dataSize, char **error) {
  zmq_msg_t message;
  zem::messaging().msg_init(&message);
  if (zem::messaging().msg_recv(&message, socket, 0) < 0) {
    // Read at once, before msg_close or another library call can change the error code.
    int failure = zem::messaging().lastError();
    char *text;
    if (failure == ETERM)
      text = makeText(
          "The connection between the composition and runner failed because the context was terminated when "
          "trying to receive a message");
    else if (failure == EAGAIN)
      text = makeText("The connection between the composition and runner timed out when trying to receive a message");
    else
      text = makeText("The connection between the composition and runner failed when trying to receive a message (%s)",
                      zem::messaging().strerror(failure));
    memset(data, 0, dataSize);
    zem::messaging().msg_close(&message);
    report(text, error, 129, "zemReceiveBlocking");
    return;
  }
  // The size check and the copy are shared with code that already holds a frame. The message is
  // closed here either way, since that function leaves it open.
  zemCopyFixedSizeFromMessage(&message, data, dataSize, error);
  zem::messaging().msg_close(&message);
}

bool zemCopyFixedSizeFromMessage(zmq_msg_t *message, void *data, size_t dataSize, char **error) {
  // Too long is refused as well as too short: an 8-byte frame read as an int of 4 bytes gives 0
  // and an error, not the first half of the value.
  if (zem::messaging().msg_size(message) != dataSize) {
    memset(data, 0, dataSize);
    char *text = makeText(
        "A wrong-sized message was received in the connection between the composition and runner (expected %lu "
        "bytes, received %lu bytes)",
        static_cast<unsigned long>(dataSize), static_cast<unsigned long>(zem::messaging().msg_size(message)));
    report(text, error, 149, "zemReceiveBlocking");
    return false;
  }
  if (dataSize) memcpy(data, zem::messaging().msg_data(message), dataSize);
  return true;
}

int zemReceiveInt(void *socket, char **error) {
  int32_t value;
  // No initial value is needed: zemReceiveBlocking writes the whole buffer on each path, the
  // received bytes on success and zeros on failure.
  zemReceiveBlocking(socket, &value, sizeof(value), error);
  return value;
}

bool zemReceiveBool(void *socket, char **error) {
  char byte;
  zemReceiveBlocking(socket, &byte, 1, error);
  return byte != 0;
}

uint64_t zemReceiveUnsignedInt64(void *socket, char **error) {
  uint64_t value;
  zemReceiveBlocking(socket, &value, sizeof(value), error);
  return value;
}

char *zemReceiveAndCopyString(void *socket, char **error) {
  zmq_msg_t message;
  zem::messaging().msg_init(&message);
  if (zem::messaging().msg_recv(&message, socket, 0) < 0) {
    int failure = zem::messaging().lastError();
    zem::messaging().msg_close(&message);
    char *text =
        failure == EAGAIN
            ? makeText("The connection between the composition and runner timed out when trying to receive a message")
            : makeText("The connection between the composition and runner failed when trying to receive a message (%s)",
                       zem::messaging().strerror(failure));
    report(text, error, 89, "zemReceiveAndCopyString");
    return nullptr;
  }
  char *string = zemCopyStringFromMessage(&message);
  zem::messaging().msg_close(&message);
  return string;
}

void zemMemoryBarrier(void) { std::atomic_thread_fence(std::memory_order_seq_cst); }

}  // extern "C"
