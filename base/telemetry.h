#pragma once
// How every message between a composition and its runner is laid out, and
// how it is sent and received. Both sides of the control and telemetry
// sockets use these functions.
//
// A message is one multipart ZeroMQ message: a 4-byte frame holding the
// message type (a signed 32-bit integer in host byte order), then one frame
// per payload value:
//   text              the UTF-8 bytes and the terminating NUL; null is 0 bytes
//   int               4 bytes, host byte order
//   bool              1 byte, 1 or 0 (any non-zero byte reads as true)
//   unsigned 64-bit   8 bytes, host byte order
//
// Error texts: an `error` argument that is not null receives a newly
// allocated text (freed by the caller) when the operation fails, and nothing
// is logged; it is left untouched on success. With a null `error` the failure
// is logged.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <zmq.h>

// Control requests, sent by the runner on the control socket.
typedef enum {
  ZemControlRequestCompositionStop = 0,  // int time-out (s), bool is being replaced, bool is last ever in process
  ZemControlRequestCompositionPause = 1,
  ZemControlRequestCompositionUnpause = 2,
  ZemControlRequestInputPortValueModify = 3,      // text port identifier, text value as JSON
  ZemControlRequestInputPortValueRetrieve = 4,    // bool interprocess, text port identifier
  ZemControlRequestOutputPortValueRetrieve = 5,   // bool interprocess, text port identifier
  ZemControlRequestInputPortSummaryRetrieve = 6,  // text port identifier
  ZemControlRequestOutputPortSummaryRetrieve = 7, // text port identifier
  ZemControlRequestTriggerPortFireEvent = 8,      // text port identifier
  ZemControlRequestPublishedInputPortNamesRetrieve = 9,
  ZemControlRequestPublishedOutputPortNamesRetrieve = 10,
  ZemControlRequestPublishedInputPortTypesRetrieve = 11,
  ZemControlRequestPublishedInputPortDetailsRetrieve = 12,
  ZemControlRequestPublishedOutputPortTypesRetrieve = 13,
  ZemControlRequestPublishedOutputPortDetailsRetrieve = 14,
  ZemControlRequestPublishedInputPortFireEvent = 15,       // text published port name
  ZemControlRequestPublishedInputPortValueModify = 16,     // text published port name, text value as JSON
  ZemControlRequestPublishedInputPortValueRetrieve = 17,   // bool interprocess, text published port name
  ZemControlRequestPublishedOutputPortValueRetrieve = 18,  // bool interprocess, text published port name
  ZemControlRequestSlowHeartbeat = 19,
  ZemControlRequestInputPortTelemetrySubscribe = 20,     // text port identifier
  ZemControlRequestOutputPortTelemetrySubscribe = 21,    // text port identifier
  ZemControlRequestInputPortTelemetryUnsubscribe = 22,   // text port identifier
  ZemControlRequestOutputPortTelemetryUnsubscribe = 23,  // text port identifier
  ZemControlRequestEventTelemetrySubscribe = 24,
  ZemControlRequestEventTelemetryUnsubscribe = 25,
  ZemControlRequestAllTelemetrySubscribe = 26,
  ZemControlRequestAllTelemetryUnsubscribe = 27,
} ZemControlRequest;

// Control replies: each request is answered with the reply of its number.
typedef enum {
  // A request that could not be read (its type frame missing, malformed or
  // unknown, or its payload frames missing, of the wrong size or too many) is
  // answered with this type and one text frame saying what was wrong; the
  // request is not carried out.
  ZemControlReplyRequestRejected = -1,
  ZemControlReplyCompositionStopping = 0,
  ZemControlReplyCompositionPaused = 1,
  ZemControlReplyCompositionUnpaused = 2,
  ZemControlReplyInputPortValueModified = 3,
  ZemControlReplyInputPortValueRetrieved = 4,    // text value
  ZemControlReplyOutputPortValueRetrieved = 5,   // text value
  ZemControlReplyInputPortSummaryRetrieved = 6,  // text summary
  ZemControlReplyOutputPortSummaryRetrieved = 7, // text summary
  ZemControlReplyTriggerPortFiredEvent = 8,
  ZemControlReplyPublishedInputPortNamesRetrieved = 9,     // one text per published input
  ZemControlReplyPublishedOutputPortNamesRetrieved = 10,   // one text per published output
  ZemControlReplyPublishedInputPortTypesRetrieved = 11,    // one text per published input
  ZemControlReplyPublishedInputPortDetailsRetrieved = 12,  // one text per published input
  ZemControlReplyPublishedOutputPortTypesRetrieved = 13,   // one text per published output
  ZemControlReplyPublishedOutputPortDetailsRetrieved = 14, // one text per published output
  ZemControlReplyPublishedInputPortFiredEvent = 15,
  ZemControlReplyPublishedInputPortValueModified = 16,
  ZemControlReplyPublishedInputPortValueRetrieved = 17,   // text value
  ZemControlReplyPublishedOutputPortValueRetrieved = 18,  // text value
  ZemControlReplyHeartbeatSlowed = 19,
  ZemControlReplyInputPortTelemetrySubscribed = 20,   // text current summary
  ZemControlReplyOutputPortTelemetrySubscribed = 21,  // text current summary
  ZemControlReplyInputPortTelemetryUnsubscribed = 22,
  ZemControlReplyOutputPortTelemetryUnsubscribed = 23,
  ZemControlReplyEventTelemetrySubscribed = 24,
  ZemControlReplyEventTelemetryUnsubscribed = 25,
  ZemControlReplyAllTelemetrySubscribed = 26,
  ZemControlReplyAllTelemetryUnsubscribed = 27,
} ZemControlReply;

// Telemetry, published by the composition on the telemetry socket.
typedef enum {
  ZemTelemetryStats = 0,                     // u64 user CPU time (us), u64 system CPU time (us)
  ZemTelemetryNodeExecutionStarted = 1,      // text node identifier
  ZemTelemetryNodeExecutionFinished = 2,     // text node identifier
  ZemTelemetryInputPortsUpdated = 3,         // text port identifier, bool received event, bool received data,
                                             // text data summary
  ZemTelemetryOutputPortsUpdated = 4,        // text port identifier, bool sent data, text data summary
  ZemTelemetryPublishedOutputPortsUpdated = 5,  // text published port name, bool sent data, text data summary
  ZemTelemetryEventDropped = 6,              // text port identifier of the trigger
  ZemTelemetryError = 7,                     // text message
  ZemTelemetryStopRequested = 8,
} ZemTelemetry;

#ifdef __cplusplus
extern "C" {
#endif

void zemInitMessageWithString(zmq_msg_t *message, const char *string);
void zemInitMessageWithInt(zmq_msg_t *message, int value);
void zemInitMessageWithBool(zmq_msg_t *message, bool value);
void zemInitMessageWithUnsignedInt64(zmq_msg_t *message, uint64_t value);

// Null for an empty frame, and when no copy can be allocated (logged);
// otherwise a malloc'd copy of the frame's bytes, always NUL-terminated (a
// peer's frame that lacks the terminator still reads as a text). The caller
// frees it.
char *zemCopyStringFromMessage(zmq_msg_t *message);

// Sends the type frame, then the payload frames in order. The payload
// messages are handed over: every one is closed, sent or not. A failure stops
// the send at that frame.
void zemSend(const char *socketName, void *socket, int type, zmq_msg_t *messages, unsigned int messageCount,
             bool isNonBlocking, char **error);

// Receives one frame into `data`, which must be exactly `dataSize` bytes;
// on failure `data` is zeroed.
void zemReceiveBlocking(void *socket, void *data, size_t dataSize, char **error);
// The same for a frame already received: true when it has exactly
// `dataSize` bytes, copied into `data`; otherwise `data` is zeroed and the
// wrong-size text reported as zemReceiveBlocking reports it.
bool zemCopyFixedSizeFromMessage(zmq_msg_t *message, void *data, size_t dataSize, char **error);
// 0 / false on failure.
int zemReceiveInt(void *socket, char **error);
bool zemReceiveBool(void *socket, char **error);
uint64_t zemReceiveUnsignedInt64(void *socket, char **error);
// Null for an empty frame and on failure; the caller frees the text.
char *zemReceiveAndCopyString(void *socket, char **error);

// A full memory barrier: a socket handed from one thread to another is used
// only after one.
void zemMemoryBarrier(void);

#ifdef __cplusplus
}  // extern "C"
#endif
