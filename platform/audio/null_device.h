#pragma once
// The null back end's audio (platform/backend/backend.h), for tests: one
// device, index 0, named kNullDeviceName with model UID "null", two output
// and two input channels, the default for both. Its streams open at any
// rate, ask for buffers at the pace they would play (as a device's, on a
// thread of their own), hand silence as input and count what is sent out:
// every output sample, and those that are not silent, since the process
// started, over all streams; and the streams open now.

#include <stddef.h>
#include <stdint.h>

namespace zem::audio {

constexpr const char *kNullDeviceName = "Null Audio Device";
uint64_t nullSamplesPlayed();
uint64_t nullSamplesSounding();
int nullStreamsOpen();

// The file players' pace (PlayerPace, device.h): no thread keeps it, a test
// advances it, so a recording ends when the test has advanced past its
// length. advanceNullPlayers hands every player that plays `buffers`
// buffers, one at a time, on the calling thread, and gives the number
// handed; nullPlayersOpen tells the players' paces made and not yet gone,
// and nullPlayersMade those made since the process started.
size_t advanceNullPlayers(unsigned buffers);
int nullPlayersOpen();
uint64_t nullPlayersMade();

}  // namespace zem::audio
