#include "node/audio.h"

#include <stdlib.h>
#include <time.h>

#include "framework/app.h"
#include "framework/heap.h"
#include "node/same_text.h"
#include "runtime/runtime_state.h"
#include "type/contract.h"

using zem::node::AudioFilePlayContext;
using zem::node::AudioSendContext;

namespace {

ZemAudioFile makePlayer(ZemText url) {
  ZemAudioFile player = ZemAudioFile_make(url);
  ZemRetain(player);
  return player;
}

// How often a sender without a working stream asks for one again.
constexpr double kRequestAgainSeconds = 1;

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Moves to `stream`, just got for the stored device with a reference of its
// own, before the old one is let go of, so the same device's stream stays
// open. The sender (the instance's slot, null before it has one) leaves a
// stream it moves off.
void moveToStream(AudioSendContext *context, ZemAudioOut stream, const void *sender) {
  ZemAudioOut old = context->audioOutput;
  context->audioOutput = stream;
  context->lastRequest = monotonicSeconds();
  if (old != context->audioOutput) ZemAudioOut_removeSender(old, sender);
  ZemRelease(old);
}

// Stores a copy of the device and moves to its shared stream.
void updateDevice(AudioSendContext *context, ZemAudioOutputDevice device, const void *sender) {
  ZemAudioOutputDevice_retain(device);
  ZemAudioOutputDevice_release(context->device);
  context->device = device;
  moveToStream(context, ZemAudioOut_getShared(device), sender);
}

bool compositionPaused(void *state) { return zemIsPaused(static_cast<ZemCompositionState *>(state)); }

// A sender without a working stream asks for one again, now and then. The
// event that asks holds the sender, and a stop (or pause) of its composition
// waits for it: it stops waiting for a sound server that hangs once its
// composition pauses, and is silent until it asks again.
void requestAgainIfLost(AudioSendContext *context, ZemAudioTimeTrigger requestedChannels, const void *sender) {
  if (ZemAudioOut_isWorking(context->audioOutput)) return;
  if (monotonicSeconds() - context->lastRequest < kRequestAgainSeconds) return;
  if (context->running) ZemAudioOut_removeTrigger(context->audioOutput, requestedChannels);
  ZemCompositionState *state = zemCopyCompositionStateFromThreadLocalStorage();
  const bool inComposition = state && state->runtimeState;
  ZemAudioOut stream = ZemAudioOut_getSharedAgain(context->device, inComposition ? compositionPaused : nullptr, state);
  zemFreeCompositionState(state);
  moveToStream(context, stream, sender);
  if (context->running) ZemAudioOut_addTrigger(context->audioOutput, requestedChannels);
}

// The device rule, with texts compared as isSameText does: a name that is
// not UTF-8 would otherwise look for its device again at every buffer sent.
bool isSameDevice(ZemAudioOutputDevice a, ZemAudioOutputDevice b) {
  return a.id == b.id && a.channelCount == b.channelCount && zem::node::isSameText(a.modelUid, b.modelUid) &&
         zem::node::isSameText(a.name, b.name);
}

void moveDevice(AudioSendContext *context, ZemAudioOutputDevice device, ZemAudioTimeTrigger requestedChannels,
                const void *sender) {
  if (isSameDevice(device, context->device)) return;
  if (context->running) ZemAudioOut_removeTrigger(context->audioOutput, requestedChannels);
  updateDevice(context, device, sender);
  if (context->running) ZemAudioOut_addTrigger(context->audioOutput, requestedChannels);
}

}  // namespace

extern "C" {

// ---- zem.audio.file.play ------------------------------------------------------------------------

void *zem_audio_file_play__nodeInstanceInit(ZemText url, ZemLoopType loop, ZemReal setTime) {
  auto *context = static_cast<AudioFilePlayContext *>(calloc(1, sizeof(AudioFilePlayContext)));
  ZemRegisterF(context, free, "zem.audio.file.play", 47, "nodeInstanceInit", "context");
  context->player = makePlayer(url);
  ZemAudioFile_setLoopType(context->player, loop);
  ZemAudioFile_setTime(context->player, setTime);
  context->url = url;
  ZemRetain(url);
  return context;
}

void zem_audio_file_play__nodeInstanceTriggerStart(void **instance, ZemAudioChannelsTrigger decodedChannels,
                                                   ZemAudioEventTrigger finishedPlayback) {
  auto *context = static_cast<AudioFilePlayContext *>(*instance);
  if (!context) return;
  context->running = true;
  ZemAudioFile_enableTriggers(context->player, decodedChannels, finishedPlayback);
}

void zem_audio_file_play__nodeInstanceTriggerUpdate(ZemLoopType loop, void **instance) {
  auto *context = static_cast<AudioFilePlayContext *>(*instance);
  if (!context) return;
  ZemAudioFile_setLoopType(context->player, loop);
}

void zem_audio_file_play__nodeInstanceEvent(ZemText url, bool urlEvent, bool playEvent, bool pauseEvent,
                                            ZemLoopType loop, ZemReal setTime, bool setTimeEvent,
                                            ZemAudioChannelsTrigger decodedChannels,
                                            ZemAudioEventTrigger finishedPlayback, void **instance) {
  auto *context = static_cast<AudioFilePlayContext *>(*instance);
  if (!context) return;
  if (urlEvent || !zem::node::isSameText(url, context->url)) {
    bool wasPlaying = ZemAudioFile_isPlaying(context->player);
    ZemAudioFile_disableTriggers(context->player);
    ZemRelease(context->player);
    context->player = makePlayer(url);
    // Events under way at a stop still arrive: a player made then waits for
    // the next start to fire anything.
    if (context->running) ZemAudioFile_enableTriggers(context->player, decodedChannels, finishedPlayback);
    ZemRetain(url);
    ZemRelease(context->url);
    context->url = url;
    ZemAudioFile_setLoopType(context->player, loop);
    ZemAudioFile_setTime(context->player, setTime);
    if (wasPlaying) ZemAudioFile_play(context->player);
  }
  if (playEvent) {
    if (context->player) {
      ZemAudioFile_play(context->player);
    } else if (context->running && !ZemText_isEmpty(context->url) && finishedPlayback) {
      // The file could not be opened (that was logged when it was made).
      // Whoever waits for this playback to end, such as a list of files
      // played one after another, moves on instead of waiting for ever.
      finishedPlayback();
    }
  }
  if (pauseEvent) ZemAudioFile_pause(context->player);
  ZemAudioFile_setLoopType(context->player, loop);
  if (setTimeEvent) ZemAudioFile_setTime(context->player, setTime);
}

void zem_audio_file_play__nodeInstanceTriggerStop(void **instance) {
  auto *context = static_cast<AudioFilePlayContext *>(*instance);
  if (!context) return;
  context->running = false;
  ZemAudioFile_disableTriggers(context->player);
}

void zem_audio_file_play__nodeInstanceFini(void **instance) {
  auto *context = static_cast<AudioFilePlayContext *>(*instance);
  if (!context) return;
  ZemRelease(context->player);
  ZemRelease(context->url);
  context->player = nullptr;
  context->url = nullptr;
}

// ---- zem.audio.send -----------------------------------------------------------------------------

void *zem_audio_send__nodeInstanceInit(ZemAudioOutputDevice device) {
  auto *context = static_cast<AudioSendContext *>(calloc(1, sizeof(AudioSendContext)));
  ZemRegisterF(context, free, "zem.audio.send", 51, "nodeInstanceInit", "context");
  updateDevice(context, device, nullptr);
  return context;
}

void zem_audio_send__nodeInstanceTriggerStart(void **instance, ZemAudioTimeTrigger requestedChannels) {
  auto *context = static_cast<AudioSendContext *>(*instance);
  if (!context || context->running) return;
  context->running = true;
  ZemAudioOut_addTrigger(context->audioOutput, requestedChannels);
}

void zem_audio_send__nodeInstanceTriggerUpdate(void **instance, ZemAudioOutputDevice device,
                                               ZemAudioTimeTrigger requestedChannels) {
  auto *context = static_cast<AudioSendContext *>(*instance);
  if (!context) return;
  moveDevice(context, device, requestedChannels, instance);
}

void zem_audio_send__nodeInstanceEvent(void **instance, ZemAudioOutputDevice device,
                                       ZemList_ZemAudioSamples sendChannels, bool sendChannelsEvent,
                                       ZemAudioTimeTrigger requestedChannels) {
  auto *context = static_cast<AudioSendContext *>(*instance);
  if (!context) return;
  moveDevice(context, device, requestedChannels, instance);
  if (sendChannelsEvent) {
    requestAgainIfLost(context, requestedChannels, instance);
    ZemAudioOut_sendChannels(context->audioOutput, sendChannels, instance);
  }
}

void zem_audio_send__nodeInstanceTriggerStop(void **instance, ZemAudioTimeTrigger requestedChannels) {
  auto *context = static_cast<AudioSendContext *>(*instance);
  if (!context || !context->running) return;
  context->running = false;
  ZemAudioOut_removeTrigger(context->audioOutput, requestedChannels);
}

void zem_audio_send__nodeInstanceFini(void **instance) {
  auto *context = static_cast<AudioSendContext *>(*instance);
  if (!context) return;
  ZemAudioOutputDevice_release(context->device);
  context->device = ZemAudioOutputDevice{};
  ZemAudioOut_removeSender(context->audioOutput, instance);
  ZemRelease(context->audioOutput);
  context->audioOutput = nullptr;
}

}  // extern "C"

ZEM_MODULE_DETAILS(zem_audio_file_play,
                   R"({"title":"Play Audio File","keywords":["sound","music","listen","wave","aiff","mp3","mp2",)"
                   R"("aac","m4a","ac3","3gp","amr"],"version":"1.2.0","dependencies":["ZemAudioFile"],)"
                   R"("node":{"isInterface":true}})")
ZEM_MODULE_DETAILS(zem_audio_send,
                   R"({"title":"Send Live Audio","keywords":["sound","play","speaker","music","samples","device"],)"
                   R"("version":"1.0.1","dependencies":["ZemAudio"],"node":{"isInterface":true}})")
