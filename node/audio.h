#pragma once
// Audio node classes; ports after "refresh":
//
//   zem.audio.file.play   url, play (event only), pause (event only), loop, setTime;
//                         decodedChannels (trigger, list of samples), finishedPlayback (trigger, event only)
//   zem.audio.send        device, sendChannels; requestedChannels (trigger, stream time)
//
// The player node owns one audio file player, made again whenever the url
// changes or has an event (its playing state carries over, its position
// starts at setTime). The sender owns one reference to the shared output
// stream of its device and queues each list it is sent there, under its own
// slot as the sender's identity, so two senders on one device mix as two
// voices.
//
// Irregular argument orders: the player's event takes its slot last, its
// trigger update takes it second (after loop); the sender's trigger stop is
// given its trigger function, to take exactly that one off the stream.
//
// The sender attaches its trigger only while running (trigger start to
// trigger stop): a device changed while stopped is stored and attached at
// the next start. On a device change it gets the new stream before it lets
// go of the old, so a change that names the same device keeps its stream
// open. Without a working stream (no sound server when it asked, or the
// device stopped working) it asks again, at most once a second, when it is
// sent channels: sound comes back once a server answers. Asking again, it
// waits for a sound server that hangs only until its composition pauses or
// stops. Every entry point given an empty slot does nothing.

#include <stdbool.h>


#include "descriptor/node_class.h"
#include "descriptor/type/audio_device.h"
#include "descriptor/type/audio_samples.h"
#include "descriptor/type/enumerations.h"
#include "descriptor/type/real.h"
#include "descriptor/type/text.h"
#include "library/audio.h"
#include "library/audio_file.h"

namespace zem::node {

struct AudioFilePlayContext {
  ZemAudioFile player;  // retained; null without a readable url
  ZemText url;          // retained: the url the player was made from
  bool running;         // between trigger start and trigger stop
};

struct AudioSendContext {
  ZemAudioOutputDevice device;  // its texts retained
  ZemAudioOut audioOutput;      // one reference; null when no device matched
  bool running;
  double lastRequest;  // monotonic seconds when the stream was last asked for
};

}  // namespace zem::node

using ZemAudioChannelsTrigger = void (*)(ZemList_ZemAudioSamples);
using ZemAudioEventTrigger = void (*)(void);
using ZemAudioTimeTrigger = void (*)(ZemReal);

extern "C" {
void *zem_audio_file_play__nodeInstanceInit(ZemText url, ZemLoopType loop, ZemReal setTime);
void zem_audio_file_play__nodeInstanceTriggerStart(void **instance, ZemAudioChannelsTrigger decodedChannels,
                                                   ZemAudioEventTrigger finishedPlayback);
void zem_audio_file_play__nodeInstanceTriggerUpdate(ZemLoopType loop, void **instance);
void zem_audio_file_play__nodeInstanceEvent(ZemText url, bool urlEvent, bool playEvent, bool pauseEvent,
                                            ZemLoopType loop, ZemReal setTime, bool setTimeEvent,
                                            ZemAudioChannelsTrigger decodedChannels,
                                            ZemAudioEventTrigger finishedPlayback, void **instance);
void zem_audio_file_play__nodeInstanceTriggerStop(void **instance);
void zem_audio_file_play__nodeInstanceFini(void **instance);
extern const char *const zem_audio_file_play__moduleDetails;

void *zem_audio_send__nodeInstanceInit(ZemAudioOutputDevice device);
void zem_audio_send__nodeInstanceTriggerStart(void **instance, ZemAudioTimeTrigger requestedChannels);
void zem_audio_send__nodeInstanceTriggerUpdate(void **instance, ZemAudioOutputDevice device,
                                               ZemAudioTimeTrigger requestedChannels);
void zem_audio_send__nodeInstanceEvent(void **instance, ZemAudioOutputDevice device,
                                       ZemList_ZemAudioSamples sendChannels, bool sendChannelsEvent,
                                       ZemAudioTimeTrigger requestedChannels);
void zem_audio_send__nodeInstanceTriggerStop(void **instance, ZemAudioTimeTrigger requestedChannels);
void zem_audio_send__nodeInstanceFini(void **instance);
extern const char *const zem_audio_send__moduleDetails;
}

namespace zem::node {

namespace detail {
using namespace zem::engine;
inline constexpr PortDescriptor kAudioFilePlayPorts[] = {
    input("url", types::ZemText),
    input("play"),
    input("pause"),
    input("loop", types::ZemLoopType),
    input("setTime", types::ZemReal),
    triggerOutput("decodedChannels", types::ZemList_ZemAudioSamples),
    triggerOutput("finishedPlayback"),
};
inline constexpr PortDescriptor kAudioSendPorts[] = {
    input("device", types::ZemAudioOutputDevice),
    input("sendChannels", types::ZemList_ZemAudioSamples),
    triggerOutput("requestedChannels", types::ZemReal),
};
}  // namespace detail

inline constexpr engine::NodeClassDescriptor kAudioFilePlay = {
    .identifier = "zem.audio.file.play",
    .ports = detail::kAudioFilePlayPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_audio_file_play__nodeInstanceEvent, engine::in(1), engine::inEvent(1),
                             engine::inEvent(2), engine::inEvent(3), engine::in(4), engine::in(5),
                             engine::inEvent(5), engine::trigger(6), engine::trigger(7), engine::slot>,
    .init = engine::adapter<&zem_audio_file_play__nodeInstanceInit, engine::in(1), engine::in(4), engine::in(5)>,
    .fini = engine::adapter<&zem_audio_file_play__nodeInstanceFini, engine::slot>,
    .triggerStart = engine::adapter<&zem_audio_file_play__nodeInstanceTriggerStart, engine::slot, engine::trigger(6),
                                    engine::trigger(7)>,
    .triggerUpdate = engine::adapter<&zem_audio_file_play__nodeInstanceTriggerUpdate, engine::in(4), engine::slot>,
    .triggerStop = engine::adapter<&zem_audio_file_play__nodeInstanceTriggerStop, engine::slot>,
};
inline constexpr engine::NodeClassDescriptor kAudioSend = {
    .identifier = "zem.audio.send",
    .ports = detail::kAudioSendPorts,
    .isStateful = true,
    .event = engine::adapter<&zem_audio_send__nodeInstanceEvent, engine::slot, engine::in(1), engine::in(2),
                             engine::inEvent(2), engine::trigger(3)>,
    .init = engine::adapter<&zem_audio_send__nodeInstanceInit, engine::in(1)>,
    .fini = engine::adapter<&zem_audio_send__nodeInstanceFini, engine::slot>,
    .triggerStart = engine::adapter<&zem_audio_send__nodeInstanceTriggerStart, engine::slot, engine::trigger(3)>,
    .triggerUpdate = engine::adapter<&zem_audio_send__nodeInstanceTriggerUpdate, engine::slot, engine::in(1),
                                     engine::trigger(3)>,
    .triggerStop = engine::adapter<&zem_audio_send__nodeInstanceTriggerStop, engine::slot, engine::trigger(3)>,
};

}  // namespace zem::node
