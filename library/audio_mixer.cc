#include "library/audio_mixer.h"

#include <algorithm>

namespace {

// Item `channel` + 1 of the list, or nothing when it has no samples.
bool channelSamples(ZemList_ZemAudioSamples list, int64_t channel, ZemAudioSamples *samples) {
  *samples = ZemListGetValue_ZemAudioSamples(list, static_cast<uint64_t>(channel) + 1);
  return samples->samples && samples->sampleCount > 0;
}

// The ramp's position at sample i, in single precision like the fades of the
// device buffers it matches.
inline float rampAt(int64_t i, int64_t frames) { return static_cast<float>(i) / static_cast<float>(frames); }

}  // namespace

void ZemAudioMixer::enqueue(const void *sender, ZemList_ZemAudioSamples list) {
  Sender &entry = senders[sender];
  entry.queue.push_back(list);
  // A sender still sending fills its pre-roll: device buffers that pass
  // while it is late, or come in a burst, are no reason to start it short.
  entry.waited = 0;
}

void ZemAudioMixer::clear() { dropAll(); }

void ZemAudioMixer::remove(const void *sender) {
  auto found = senders.find(sender);
  if (found == senders.end()) return;
  for (ZemList_ZemAudioSamples list : found->second.queue) ZemList_ZemAudioSamples_release(list);
  found->second.queue.clear();
  if (isSilent(found->second)) senders.erase(found);
}

bool ZemAudioMixer::dropAll() {
  bool dropped = false;
  for (auto &entry : senders) {
    std::deque<ZemList_ZemAudioSamples> &queue = entry.second.queue;
    dropped = dropped || !queue.empty();
    for (ZemList_ZemAudioSamples list : queue) ZemList_ZemAudioSamples_release(list);
  }
  // Nothing is heard of them after this: none is left with a fade to play.
  senders.clear();
  return dropped;
}

bool ZemAudioMixer::isSilent(const Sender &sender) {
  return sender.queue.empty() && std::none_of(sender.playing.begin(), sender.playing.end(), [](bool on) { return on; });
}

void ZemAudioMixer::fadeOut(Sender &sender, double *output, int64_t channelCount, int64_t frames) {
  int64_t channels = std::min<int64_t>(channelCount, static_cast<int64_t>(sender.playing.size()));
  for (int64_t c = 0; c < channels; ++c) {
    if (!sender.playing[c]) continue;
    double last = sender.lastSample[c];
    double *out = output + c * frames;
    for (int64_t i = 0; i < frames; ++i) out[i] += last * (1.0f - rampAt(i, frames));
    sender.playing[c] = false;
  }
}

bool ZemAudioMixer::startsAChannel(const Sender &sender, ZemList_ZemAudioSamples list, int64_t channelCount) {
  ZemAudioSamples samples;
  for (int64_t c = 0; c < channelCount; ++c) {
    if (!sender.playing[c] && channelSamples(list, c, &samples)) return true;
  }
  return false;
}

bool ZemAudioMixer::mix(double *output, int64_t channelCount, int64_t frames) {
  if (!output) return dropAll();
  for (auto entry = senders.begin(); entry != senders.end();) {
    Sender &sender = entry->second;
    mixSender(sender, output, channelCount, frames);
    // A sender that has nothing queued and has faded out is forgotten: one
    // that comes back starts as new, as it would anyway, and one that went
    // leaves nothing behind.
    entry = isSilent(sender) ? senders.erase(entry) : std::next(entry);
  }
  return false;
}

void ZemAudioMixer::mixSender(Sender &sender, double *output, int64_t channelCount, int64_t frames) {
  if (sender.queue.empty()) {
    fadeOut(sender, output, channelCount, frames);
    return;
  }
  ZemList_ZemAudioSamples list = sender.queue.front();
  if (channelCount > 0 && frames > 0) {
    if (sender.playing.size() < static_cast<size_t>(channelCount)) {
      sender.playing.resize(channelCount, false);
      sender.lastSample.resize(channelCount, 0);
    }
    // A channel that starts waits for the pre-roll, and the rest of the
    // list with it, unless the sender has sent nothing for as long as one
    // keeping time takes to fill it.
    if (sender.queue.size() < kPreRollLists && startsAChannel(sender, list, channelCount) &&
        ++sender.waited < kPreRollLists)
      return;
    sender.waited = 0;
    for (int64_t c = 0; c < channelCount; ++c) {
      ZemAudioSamples samples;
      if (!channelSamples(list, c, &samples)) continue;
      int64_t count = std::min(frames, samples.sampleCount);
      const double *in = samples.samples;
      double *out = output + c * frames;
      if (sender.playing[c]) {
        for (int64_t i = 0; i < count; ++i) out[i] += in[i];
      } else {
        for (int64_t i = 0; i < count; ++i) out[i] += rampAt(i, frames) * in[i];
        sender.playing[c] = true;
      }
      sender.lastSample[c] = in[count - 1];
    }
  }
  sender.queue.pop_front();
  ZemList_ZemAudioSamples_release(list);
}
