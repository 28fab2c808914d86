// Control requests as a runner's socket delivers them, without the socket:
// the input is a run of frames, each one length byte (255: the rest of the
// input) followed by that many bytes.

#include <string.h>
#include <zmq.h>

#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/runtime_communicator.h"

ZEM_FUZZ_QUIET_SETUP()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // As the listener keeps them: the request's own frames and one more.
  constexpr size_t kKept = ZemRuntimeCommunicator::kMaxRequestFrames + 1;
  zmq_msg_t frames[kKept];
  size_t count = 0;
  size_t at = 0;
  while (at < size && count < kKept) {
    size_t length = data[at++];
    if (length == 255 || length > size - at) length = size - at;
    zmq_msg_init_size(&frames[count], length);
    if (length) memcpy(zmq_msg_data(&frames[count]), data + at, length);
    at += length;
    ++count;
  }

  {
    ZemRuntimeCommunicator::Request request;
    std::string problem = ZemRuntimeCommunicator::decodeRequest(frames, count, request);
    // A sound request is what the handlers get: its texts must be C strings.
    if (problem.empty())
      for (int i = 0; i < 2; ++i) (void)strlen(request.text(i));
  }
  for (size_t i = 0; i < count; ++i) zmq_msg_close(&frames[i]);
  return 0;
}
