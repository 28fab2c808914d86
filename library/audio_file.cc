#include "library/audio_file.h"

#include <math.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/heap.h"
#include "library/audio_mixer.h"
#include "platform/audio/device.h"
#include "platform/audio/file_reader.h"
#include "platform/dispatch/dispatch.h"
#include "type/url.h"

#define AUDIO_FILE_LOG(...) ZemLog("ZemAudioFile.cc", __LINE__, __func__, __VA_ARGS__)

namespace dispatch = zem::dispatch;

struct ZemAudioFileInternal {
  std::unique_ptr<zem::audio::FileReader> fileReader;
  // The file is read and sought, and the triggers are called, only here.
  dispatch::Queue *queue = nullptr;
  // The file's own format.
  double fileSampleRate = 0;
  int channelCount = 0;
  int64_t frameCount = 0;
  // Leading frames the decoder adds before the first audible one; the
  // decoders used here remove them themselves.
  uint64_t primingFrames = 0;
  std::atomic<bool> playing{false};
  std::atomic<int32_t> loopType{ZemLoopType_None};
  ZemAudioFileDecodedChannelsTrigger decodedChannels = nullptr;
  ZemAudioFileFinishedPlaybackTrigger finishedPlayback = nullptr;
  // What hands the buffers, at the pace a device plays them; it stops
  // when the player stops handing them, and a play starts it again.
  std::unique_ptr<zem::audio::PlayerPace> pace;
  // One buffer of interleaved frames, filled and split on `queue`.
  std::vector<float> frames;
};

namespace {

// One device buffer: 512 frames at 48000 per second, in nanoseconds.
constexpr uint64_t kTickNanoseconds =
    static_cast<uint64_t>(512 * static_cast<double>(dispatch::kNsecPerSec) / 48000);

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file path a normalised "file://" URL names, percent-decoded; false for
// other URLs and for a path holding an escaped zero byte, which no file's
// path can.
bool filePath(const char *url, std::string *path) {
  constexpr std::string_view scheme = "file://";
  if (strncasecmp(url, scheme.data(), scheme.size()) != 0) return false;
  std::string_view rest(url + scheme.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  rest = rest.substr(slash);
  rest = rest.substr(0, rest.find_first_of("?#"));
  path->clear();
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
      c = static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
      i += 2;
    }
    if (c == '\0') return false;
    *path += c;
  }
  return true;
}

void logSeekError(const std::string &reason) {
  AUDIO_FILE_LOG("Error seeking to sample: %s", ZemLog_quote(reason).c_str());
}

// Runs on the player's queue.
void seekToFrame(ZemAudioFileInternal *player, int64_t frame) {
  std::string error;
  if (!player->fileReader->seek(frame, &error)) logSeekError(error);
}

// Decodes the next buffer into player->frames; runs on the player's queue,
// like everything that touches the reader or the buffer.
void decode(ZemAudioFileInternal *player) {
  const int64_t bufferSize = ZemAudioSamples_bufferSize;
  int64_t done = 0;
  while (done < bufferSize) {
    std::string error;
    int64_t got = player->fileReader->read(player->frames.data() + done * player->channelCount, bufferSize - done,
                                           &error);
    if (got < 0) {
      AUDIO_FILE_LOG("Error reading samples: %s", ZemLog_quote(error).c_str());
      player->playing = false;
      if (player->finishedPlayback) player->finishedPlayback();
      return;
    }
    if (got == 0) {
      if (player->finishedPlayback) player->finishedPlayback();
      if (player->loopType == ZemLoopType_Loop) {
        if (!player->fileReader->seek(static_cast<int64_t>(player->primingFrames), &error)) {
          logSeekError(error);
          player->playing = false;
        }
      } else {
        player->playing = false;
      }
      return;
    }
    done += got;
  }
}

ZemList_ZemAudioSamples splitChannels(const ZemAudioFileInternal *player) {
  const int64_t bufferSize = ZemAudioSamples_bufferSize;
  ZemList_ZemAudioSamples channels = ZemListCreate_ZemAudioSamples();
  for (int c = 0; c < player->channelCount; ++c) {
    ZemAudioSamples samples = ZemAudioSamples_alloc(bufferSize);
    if (!samples.samples) continue;
    samples.samplesPerSecond = ZemAudioSamples_sampleRate;
    const float *frame = player->frames.data() + c;
    for (int64_t i = 0; i < bufferSize; ++i, frame += player->channelCount) samples.samples[i] = *frame;
    ZemListAppendValue_ZemAudioSamples(channels, samples);
  }
  return channels;
}

// Whether a buffer was handed.
bool tick(ZemAudioFileInternal *player) {
  if (!player || !player->playing) return false;
  ZemList_ZemAudioSamples channels = nullptr;
  dispatch::sync(player->queue, [player, &channels] {
    std::fill(player->frames.begin(), player->frames.end(), 0.0f);
    decode(player);
    channels = splitChannels(player);
  });
  dispatch::sync(player->queue, [player, channels] {
    if (player->decodedChannels) {
      player->decodedChannels(channels);
    } else {
      ZemList_ZemAudioSamples_retain(channels);
      ZemList_ZemAudioSamples_release(channels);
    }
  });
  return true;
}

// Frees what was made of a player that can't be made; its deallocator
// skips what is missing.
ZemAudioFile fail(ZemAudioFileInternal *player) {
  ZemRetain(player);
  ZemRelease(player);
  return nullptr;
}

}  // namespace

extern "C" {

ZemAudioFile ZemAudioFile_make(ZemText url) {
  if (ZemText_isEmpty(url)) return nullptr;
  auto *player = new (std::nothrow) ZemAudioFileInternal;
  if (!player) return nullptr;
  ZemRegister(player, ZemAudioFile_free);

  ZemUrl normalized = ZemUrl_normalize(url, 0);
  std::string quotedUrl = ZemLog_quote(normalized ? normalized : url);
  ZemRetain(normalized);
  std::string path;
  bool isFile = normalized && filePath(normalized, &path);
  ZemRelease(normalized);
  if (!isFile) {
    AUDIO_FILE_LOG("Couldn't open '%s': Invalid URL.", quotedUrl.c_str());
    return fail(player);
  }

  std::string error;
  player->fileReader = zem::audio::FileReader::open(path, &error);
  if (!player->fileReader) {
    AUDIO_FILE_LOG("Couldn't open '%s': %s", quotedUrl.c_str(), ZemLog_quote(error).c_str());
    return fail(player);
  }
  player->fileSampleRate = player->fileReader->fileSampleRate();
  player->channelCount = player->fileReader->channels();
  player->frameCount = player->fileReader->frameCount();
  if (player->frameCount < 0) {
    AUDIO_FILE_LOG("Error getting frame count for '%s': %s", ZemLog_quote(url).c_str(),
                   "The decoder can't tell the file's length.");
    return fail(player);
  }
  if (!player->fileReader->setOutputRate(ZemAudioSamples_sampleRate, &error)) {
    AUDIO_FILE_LOG("Error setting output format for '%s': %s", ZemLog_quote(url).c_str(),
                   ZemLog_quote(error).c_str());
    return fail(player);
  }
  try {
    player->frames.assign(static_cast<size_t>(ZemAudioSamples_bufferSize) * player->channelCount, 0.0f);
  } catch (const std::bad_alloc &) {
    AUDIO_FILE_LOG("Error setting output format for '%s': %s", ZemLog_quote(url).c_str(), "out of memory");
    return fail(player);
  }

  player->queue = dispatch::queueCreate("ZemAudioFile", ZemEventLoop_getDispatchInteractiveAttribute());
  ZemAudioFile_setTime(player, 0);
  // A stall of the pace longer than the senders' pre-roll has emptied
  // their queues by the time it ends: making up for it fills them again.
  player->pace = zem::audio::makePlayerPace(kTickNanoseconds, ZemAudioMixer::kPreRollLists,
                                            [player] { return tick(player); });
  return player;
}

void ZemAudioFile_free(void *pointer) {
  auto *player = static_cast<ZemAudioFileInternal *>(pointer);
  if (!player) return;
  // A player that failed to open has no pace to wait for.
  player->pace.reset();
  dispatch::release(player->queue);
  delete player;
}

void ZemAudioFile_enableTriggers(ZemAudioFile player, ZemAudioFileDecodedChannelsTrigger decodedChannels,
                                 ZemAudioFileFinishedPlaybackTrigger finishedPlayback) {
  if (!player) return;
  dispatch::sync(player->queue, [&] {
    player->decodedChannels = decodedChannels;
    player->finishedPlayback = finishedPlayback;
  });
}

void ZemAudioFile_disableTriggers(ZemAudioFile player) {
  if (!player) return;
  dispatch::sync(player->queue, [player] {
    player->decodedChannels = nullptr;
    player->finishedPlayback = nullptr;
  });
}

void ZemAudioFile_setTime(ZemAudioFile player, double seconds) {
  if (!player) return;
  dispatch::sync(player->queue, [player, seconds] {
    double frame = seconds * player->fileSampleRate;
    // Frames are 64-bit: 2^63 and beyond name none.
    if (!(seconds >= 0) || !(frame < 9223372036854775808.0)) {
      logSeekError(std::to_string(seconds) + " seconds is not a time in the file.");
      return;
    }
    int64_t target = static_cast<int64_t>(frame);
    if (target > player->frameCount) target = player->frameCount;
    seekToFrame(player, target + static_cast<int64_t>(player->primingFrames));
  });
}

void ZemAudioFile_setLoopType(ZemAudioFile player, ZemLoopType loopType) {
  if (player) player->loopType = loopType;
}

void ZemAudioFile_play(ZemAudioFile player) {
  if (!player) return;
  player->playing = true;
  // The first buffer is a whole period away: what comes with the play in
  // one event (a loop type, a time to start at) is in place by then.
  if (player->pace) player->pace->start();
}

void ZemAudioFile_pause(ZemAudioFile player) {
  if (player) player->playing = false;
}

bool ZemAudioFile_isPlaying(ZemAudioFile player) { return player && player->playing; }

bool ZemAudioFile_getInfo(ZemText url, double *duration, ZemInteger *channelCount, double *sampleRate) {
  ZemAudioFile player = ZemAudioFile_make(url);
  if (!player) return false;
  ZemRetain(player);
  if (duration) *duration = static_cast<float>(player->frameCount) / player->fileSampleRate;
  if (channelCount) *channelCount = player->channelCount;
  if (sampleRate) *sampleRate = player->fileSampleRate;
  ZemRelease(player);
  return true;
}

}  // extern "C"

void ZemAudioFile_tick(ZemAudioFile player) { tick(player); }
