#pragma once
// Audio devices and their shared streams.
//
// Each device has at most one open stream at a time, shared by everyone who
// uses the device: a duplex stream at 48000 samples per second with buffers
// of 512 frames, one buffer per channel. Each time the device asks for a
// buffer the stream fires its stream-time triggers, hands the input channels
// to its input triggers, and mixes what the senders queued for output
// (library/audio_mixer.h).
//
// A stream is a heap value: the getShared functions hand the caller one
// reference of its own, which the caller releases when done (the last
// release stops and closes the device, waiting for it at most 1 s after it
// last asked for a buffer). A device whose stream could not be opened gives
// null, and is tried again at the next request. Every function accepts a
// null stream and then does nothing.
//
// A device can stop working while it plays (its sound server went away):
// its stream says so once in a warning, then fires nothing, plays nothing
// and drops what it is sent. It stays with those who hold it; the next
// request for the device opens a new stream once a server answers again.
//
// Triggers run on the device's callback thread and must return quickly
// without calling back into this module.

#include <stdint.h>

#include "type/audio_device.h"
#include "type/audio_samples.h"

typedef struct _ZemAudio_internal *ZemAudioIn;
typedef struct _ZemAudio_internal *ZemAudioOut;

typedef void (*ZemAudioInTrigger)(ZemList_ZemAudioSamples channels);
typedef void (*ZemAudioOutTrigger)(double streamTime);

extern "C" {

// Every device with input (output) channels, in index order, in a new list
// that nobody holds yet: id = index, model UID and name as new texts,
// channel count = the device's input (output) channels. If the device
// library fails while listing, logs it and gives what was listed before.
ZemList_ZemAudioInputDevice ZemAudio_getInputDevices(void);
ZemList_ZemAudioOutputDevice ZemAudio_getOutputDevices(void);

// The shared stream of the device the description names, with one reference
// for the caller, or null. Id -1 with no model UID and no name takes the
// default device; id -1 otherwise takes the first device whose model UID
// contains the model UID, else the first whose name contains the name; any
// other id is the device index.
ZemAudioIn ZemAudioIn_getShared(ZemAudioInputDevice device);
ZemAudioOut ZemAudioOut_getShared(ZemAudioOutputDevice device);

// Whether the stream still plays: false for null and for a stream whose
// device stopped working.
bool ZemAudioOut_isWorking(ZemAudioOut stream);
// ZemAudioOut_getShared for a user whose stream is not working, asking
// again from time to time: why the device can't be had was said when it was
// lost, so it is not logged again. The user can do without the answer: while
// it waits for the sound server, `stopWaiting(context)` (unless null) is
// asked now and then, and true gives null at once.
ZemAudioOut ZemAudioOut_getSharedAgain(ZemAudioOutputDevice device, bool (*stopWaiting)(void *context),
                                       void *context);
// ZemAudioOut_getShared for a user that can do without the answer, as
// ZemAudioOut_getSharedAgain can; why the device can't be had is logged,
// "Stopped waiting for the sound server" when `stopWaiting` ended the wait.
ZemAudioOut ZemAudioOut_getSharedUnlessStopped(ZemAudioOutputDevice device, bool (*stopWaiting)(void *context),
                                               void *context);

void ZemAudioIn_addTrigger(ZemAudioIn stream, ZemAudioInTrigger trigger);
void ZemAudioIn_removeTrigger(ZemAudioIn stream, ZemAudioInTrigger trigger);
void ZemAudioOut_addTrigger(ZemAudioOut stream, ZemAudioOutTrigger trigger);
void ZemAudioOut_removeTrigger(ZemAudioOut stream, ZemAudioOutTrigger trigger);

// Queues one buffer per channel (item 1 plays on the first output channel)
// for the sender, whose identifier is any pointer unique to it. The stream
// holds its own reference to the list until the list has been played.
void ZemAudioOut_sendChannels(ZemAudioOut stream, ZemList_ZemAudioSamples channels, const void *sender);
// The sender goes: what it queued is dropped, and what it plays fades out.
void ZemAudioOut_removeSender(ZemAudioOut stream, const void *sender);

// The shared-stream pool's factory: opens and starts a stream on the device
// index, registered with the heap service and not yet retained; null (with
// the reason logged) when the device can't be opened.
struct _ZemAudio_internal *ZemAudio_make(unsigned int deviceIndex);
// The stream's deallocator.
void ZemAudio_destroy(void *stream);

}  // extern "C"
