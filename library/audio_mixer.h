#pragma once
// The mixer of an audio output stream: every sender queues lists of channel
// buffers, and each device buffer adds the front list of every sender.
//
// A sender is heard only once it has kPreRollLists lists queued (about 85 ms
// at 512 frames and 48 kHz, which absorbs the jitter between the sender's
// clock and the device's), or once as many device buffers have passed with
// fewer and nothing new from it (a sender that stopped short of the
// pre-roll, such as the last lists of a sound after its sender fell behind
// and ran dry, is heard then, not whenever it next sends; one that is only
// late still gets its pre-roll); it fades in over its first buffer, and when
// its queue runs dry fades out from the last sample it played over one
// buffer; after that it is forgotten until it sends again.
// The decision to wait is taken for the whole list, so a list is either
// mixed on every channel or left queued.
//
// Item c + 1 of a list plays on output channel c; a list with fewer items
// than the device has channels repeats its last one (a mono list is heard on
// every channel). A buffer shorter than the device buffer is followed by
// silence; samples past the device buffer are dropped.
//
// Not thread-safe: the stream runs every call on its pending-output queue.

#include <stdint.h>

#include <deque>
#include <map>
#include <vector>

#include "type/audio_samples.h"

class ZemAudioMixer {
 public:
  static constexpr size_t kPreRollLists = 8;

  ZemAudioMixer() = default;
  ~ZemAudioMixer() { clear(); }
  ZemAudioMixer(const ZemAudioMixer &) = delete;
  ZemAudioMixer &operator=(const ZemAudioMixer &) = delete;

  // Queues a list for the sender; the mixer takes over one reference to it.
  void enqueue(const void *sender, ZemList_ZemAudioSamples list);

  // Adds one device buffer to `output`, which holds `channelCount` channels
  // of `frames` samples one after another, already zeroed. With a null
  // output (a device without output) every queued list is dropped instead;
  // the result tells whether there was any.
  bool mix(double *output, int64_t channelCount, int64_t frames);

  // Drops every queued list.
  void clear();

  // A sender that goes: its queued lists are dropped, and if it is playing
  // it fades out over the next buffer, as when its queue runs dry.
  void remove(const void *sender);

  // The senders it keeps: those with lists queued or still fading out.
  size_t senderCount() const { return senders.size(); }

 private:
  struct Sender {
    std::deque<ZemList_ZemAudioSamples> queue;
    // Per output channel: whether the sender is playing on it, and the
    // last sample it played there.
    std::vector<bool> playing;
    std::vector<double> lastSample;
    // Device buffers its front list has waited for the pre-roll since the
    // sender last sent.
    size_t waited = 0;
  };

  bool dropAll();
  void mixSender(Sender &sender, double *output, int64_t channelCount, int64_t frames);
  static bool isSilent(const Sender &sender);
  static void fadeOut(Sender &sender, double *output, int64_t channelCount, int64_t frames);
  static bool startsAChannel(const Sender &sender, ZemList_ZemAudioSamples list, int64_t channelCount);

  // Ordered by sender identifier, the order in which senders are mixed.
  std::map<const void *, Sender> senders;
};
