#pragma once
// The audio file player: decodes an audio file to 48000 samples per second
// and, while playing, hands one list of 512-sample buffers (one per file
// channel) to its decodedChannels trigger every 512/48000 seconds, in step
// with the audio streams (library/audio.h). At the end of the file it calls
// finishedPlayback, delivers the buffer in which the file ended (its last
// frames, then silence), and then starts over (loop type "loop") or pauses.
// The buffers are paced by a timer that a busy machine may wake late: a late
// tick hands the buffers owed since the last, up to the senders' pre-roll
// (library/audio_mixer.h). On the null back end (platform/backend/backend.h)
// no timer runs: a buffer is handed at each step of the null players' clock,
// which the test advances (zem::audio::advanceNullPlayers).
//
// Files are read through libsndfile (WAV, AIFF, FLAC, Ogg, MP3 …); AAC, M4A
// and ALAC files can't be decoded here. Files at other rates are resampled;
// files at 48000 pass through unchanged.
//
// Triggers run on the player's own serial queue; after disableTriggers
// returns neither is called again. Every function accepts a null player.

#include <stdbool.h>

#include "type/audio_samples.h"
#include "type/enumerations.h"
#include "type/integer.h"
#include "type/text.h"

typedef struct ZemAudioFileInternal *ZemAudioFile;

// Gets a new list that nobody holds yet: the trigger retains it to keep it
// and releases it when done.
typedef void (*ZemAudioFileDecodedChannelsTrigger)(ZemList_ZemAudioSamples channels);
typedef void (*ZemAudioFileFinishedPlaybackTrigger)(void);

extern "C" {

// A paused player at the file's first frame, registered with the heap
// service and not yet retained; null for an empty URL (quietly) and for a
// file that can't be opened (with the reason logged).
ZemAudioFile ZemAudioFile_make(ZemText url);
// The player's deallocator: once it returns no tick runs and no trigger is
// called.
void ZemAudioFile_free(void *player);

void ZemAudioFile_enableTriggers(ZemAudioFile player, ZemAudioFileDecodedChannelsTrigger decodedChannels,
                                 ZemAudioFileFinishedPlaybackTrigger finishedPlayback);
void ZemAudioFile_disableTriggers(ZemAudioFile player);

// Moves to the frame at `seconds` into the file; a time past the end moves
// to the end. A time that is not a number, negative, infinite or too large
// to be a frame is logged as an error and the position stays.
void ZemAudioFile_setTime(ZemAudioFile player, double seconds);
void ZemAudioFile_setLoopType(ZemAudioFile player, ZemLoopType loopType);
void ZemAudioFile_play(ZemAudioFile player);
void ZemAudioFile_pause(ZemAudioFile player);
bool ZemAudioFile_isPlaying(ZemAudioFile player);

// The file's duration in seconds, channel count and sample rate; false (and
// nothing written) when it can't be opened. Null outputs are skipped.
bool ZemAudioFile_getInfo(ZemText url, double *duration, ZemInteger *channelCount, double *sampleRate);

}  // extern "C"

// What the player's timer does every 512/48000 seconds, run on the calling
// thread: decodes and delivers the next buffer when the player is playing.
// For benchmarks, which can't wait for the timer (the timer's own ticks go
// on meanwhile, each taking the next buffer).
void ZemAudioFile_tick(ZemAudioFile player);
