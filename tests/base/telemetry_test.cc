// The runner message framing over a pair of in-process sockets.

#include "base/telemetry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// Checks the bytes of runner messages and what the receive functions make of well-formed,
// wrong-sized and missing frames. Each test gets a fresh context with two paired sockets: it
// writes to sender_ through zemSend or sendRaw and reads from receiver_ through receiveFrames or
// the zemReceive functions. Frames arrive in the order sent and each read consumes one, so the
// reads must mirror the writes, type frame first.
class Framing : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = zmq_ctx_new();
    sender_ = zmq_socket(context_, ZMQ_PAIR);
    receiver_ = zmq_socket(context_, ZMQ_PAIR);
    // Zero linger discards unsent messages on close, so they can't hold up zmq_ctx_term in
    // TearDown. The receive timeout of 2000 ms turns a missing frame into a failure instead of a
    // hang.
    int linger = 0, timeout = 2000;
    for (void *socket : {sender_, receiver_}) {
      zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
      zmq_setsockopt(socket, ZMQ_RCVTIMEO, &timeout, sizeof(timeout));
    }
    // An inproc name belongs to its context, so every test can reuse this one.
    ASSERT_EQ(zmq_bind(receiver_, "inproc://framing"), 0);
    ASSERT_EQ(zmq_connect(sender_, "inproc://framing"), 0);
  }
  void TearDown() override {
    zmq_close(sender_);
    zmq_close(receiver_);
    zmq_ctx_term(context_);
  }

  // Every frame of the next message, as raw bytes.
  std::vector<std::string> receiveFrames() {
    std::vector<std::string> frames;
    int more = 1;
    while (more) {
      zmq_msg_t message;
      zmq_msg_init(&message);
      if (zmq_msg_recv(&message, receiver_, 0) < 0) {
        zmq_msg_close(&message);
        ADD_FAILURE() << "no frame: " << zmq_strerror(zmq_errno());
        break;
      }
      frames.emplace_back(static_cast<char *>(zmq_msg_data(&message)), zmq_msg_size(&message));
      // The flag belongs to the frame just received, so it is read before that frame is closed; it
      // is zero on the last frame and ends the loop.
      more = zmq_msg_more(&message);
      zmq_msg_close(&message);
    }
    return frames;
  }

  // Sends one frame exactly as given, bypassing zemSend's encoding. With `more` set, the next
  // frame sent belongs to the same message. zmq_send returns the number of bytes queued, or -1 on
  // failure, hence the comparison with the size.
  void sendRaw(const std::string &bytes, bool more = false) {
    ASSERT_EQ(zmq_send(sender_, bytes.data(), bytes.size(), more ? ZMQ_SNDMORE : 0), static_cast<int>(bytes.size()));
  }

  void *context_ = nullptr, *sender_ = nullptr, *receiver_ = nullptr;
};

// The four bytes of the value in the machine's own byte order, with no conversion.
std::string intBytes(int32_t value) { return std::string(reinterpret_cast<char *>(&value), sizeof(value)); }

TEST_F(Framing, TypeFrameAloneWithoutPayload) {
  zemSend("ZemControl", sender_, 19, nullptr, 0, false, nullptr);
  EXPECT_EQ(receiveFrames(), std::vector<std::string>{intBytes(19)});
}

TEST_F(Framing, PayloadEncodingsAndTheirRoundTrip) {
  zmq_msg_t payload[6];
  zemInitMessageWithString(&payload[0], "abc");
  zemInitMessageWithString(&payload[1], "");
  zemInitMessageWithString(&payload[2], nullptr);
  zemInitMessageWithInt(&payload[3], -7);
  zemInitMessageWithBool(&payload[4], true);
  zemInitMessageWithUnsignedInt64(&payload[5], 0x0123456789abcdefull);
  zemSend("ZemTelemetry", sender_, 3, payload, 6, true, nullptr);

  std::vector<std::string> frames = receiveFrames();
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[0], intBytes(3));
  // The explicit length keeps the terminating NUL, which is part of the frame. An empty text is
  // thus one NUL byte and a null text a frame of no bytes, which lets the receiver tell them
  // apart.
  EXPECT_EQ(frames[1], std::string("abc\0", 4));
  EXPECT_EQ(frames[2], std::string("\0", 1));
  EXPECT_EQ(frames[3], "");
  EXPECT_EQ(frames[4], intBytes(-7));
  EXPECT_EQ(frames[5], "\x01");
  EXPECT_EQ(frames[6].size(), 8u);

  // The same message read back with the receive functions.
  zmq_msg_t again[6];
  // libzmq empties a message once it has sent it, so the second send needs newly built ones.
  zemInitMessageWithString(&again[0], "abc");
  zemInitMessageWithString(&again[1], "");
  zemInitMessageWithString(&again[2], nullptr);
  zemInitMessageWithInt(&again[3], -7);
  zemInitMessageWithBool(&again[4], true);
  zemInitMessageWithUnsignedInt64(&again[5], 0x0123456789abcdefull);
  zemSend("ZemTelemetry", sender_, 3, again, 6, false, nullptr);
  char *error = nullptr;
  EXPECT_EQ(zemReceiveInt(receiver_, &error), 3);
  char *abc = zemReceiveAndCopyString(receiver_, &error);
  char *empty = zemReceiveAndCopyString(receiver_, &error);
  char *null = zemReceiveAndCopyString(receiver_, &error);
  EXPECT_STREQ(abc, "abc");
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(null, nullptr);
  EXPECT_EQ(zemReceiveInt(receiver_, &error), -7);
  EXPECT_TRUE(zemReceiveBool(receiver_, &error));
  EXPECT_EQ(zemReceiveUnsignedInt64(receiver_, &error), 0x0123456789abcdefull);
  EXPECT_EQ(error, nullptr);
  free(abc);
  free(empty);
}

TEST_F(Framing, PeerTextWithoutTerminatorAndAnyNonZeroBool) {
  sendRaw("abc", true);  // no NUL: still read as a text
  sendRaw("\x07");
  char *text = zemReceiveAndCopyString(receiver_, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "abc");
  free(text);
  EXPECT_TRUE(zemReceiveBool(receiver_, nullptr));
}

TEST_F(Framing, WrongSizedFrameYieldsZeroAndSaysSo) {
  sendRaw("x");
  char *error = nullptr;
  EXPECT_EQ(zemReceiveInt(receiver_, &error), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error,
               "A wrong-sized message was received in the connection between the composition and runner (expected 4 "
               "bytes, received 1 bytes)");
  free(error);

  // Without an error argument the text is logged instead.
  zem::test::LogCapture log;
  // Nine bytes where a bool takes one, which gives the two numbers in the logged text.
  sendRaw("toolong!!");
  EXPECT_FALSE(zemReceiveBool(receiver_, nullptr));
  EXPECT_TRUE(log.contains("(expected 1 bytes, received 9 bytes)"));
}

TEST_F(Framing, NonBlockingSendWithoutPeerTimesOut) {
  // This socket is neither bound nor connected, so it has no peer to queue for. A blocking send
  // would wait; the `true` passed to zemSend makes it return with an error instead.
  void *lonely = zmq_socket(context_, ZMQ_PAIR);
  int linger = 0;
  zmq_setsockopt(lonely, ZMQ_LINGER, &linger, sizeof(linger));
  zmq_msg_t payload[1];
  zemInitMessageWithString(&payload[0], "dropped");
  char *error = nullptr;
  zemSend("ZemTelemetry", lonely, 7, payload, 1, true, &error);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error,
               "The connection between the composition and runner timed out when trying to send a message of type 7 "
               "on 'ZemTelemetry'");
  free(error);
  zmq_close(lonely);
}

TEST_F(Framing, ReceiveAfterTheContextEnded) {
  // Shutdown makes further calls on the context's sockets fail with ETERM but leaves the sockets
  // for TearDown to close. zmq_ctx_term would block here, as both are still open.
  zmq_ctx_shutdown(context_);
  char *error = nullptr;
  EXPECT_EQ(zemReceiveInt(receiver_, &error), 0);
  ASSERT_NE(error, nullptr);
  EXPECT_STREQ(error,
               "The connection between the composition and runner failed because the context was terminated when "
               "trying to receive a message");
  free(error);
  error = nullptr;
  EXPECT_EQ(zemReceiveAndCopyString(receiver_, &error), nullptr);
  ASSERT_NE(error, nullptr);
  // The text receive reports the ended context in other words than the int receive above: a
  // general failure with libzmq's own error text in parentheses.
  EXPECT_EQ(std::string(error),
            std::string("The connection between the composition and runner failed when trying to receive a message (") +
                zmq_strerror(ETERM) + ")");
  free(error);
}

}  // namespace
