#include "platform/audio/file_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/regular_file.h"

namespace zem::audio {

namespace {

// What the resampler is fed per call: small enough to stay in cache, large
// enough that a 512-frame output buffer takes one or two reads.
constexpr sf_count_t kChunkFrames = 512;

// libsndfile reports a failed open through process-wide state.
std::mutex &openLock() {
  static std::mutex *lock = new std::mutex;
  return *lock;
}

}  // namespace

struct FileReader::Decoder {
  SNDFILE *file = nullptr;
  SF_INFO info{};
  SRC_STATE *resampler = nullptr;
  double ratio = 1;
  std::vector<float> chunk;
  // Set by the resampler's supply when the file couldn't be read.
  bool readFailed = false;
  std::string readError;

  // Ours to close, after the decoder that reads it.
  int fd = -1;

  ~Decoder() {
    if (resampler) src_delete(resampler);
    if (file) sf_close(file);
    if (fd >= 0) close(fd);
  }

  // Feeds the resampler; 0 frames (at the end, or after a failure) ends its
  // input until the next seek.
  static long supply(void *context, float **frames) {
    auto *decoder = static_cast<Decoder *>(context);
    *frames = decoder->chunk.data();
    if (decoder->readFailed) return 0;
    sf_count_t got = sf_readf_float(decoder->file, decoder->chunk.data(), kChunkFrames);
    if (got < kChunkFrames && sf_error(decoder->file) != SF_ERR_NO_ERROR) {
      decoder->readFailed = true;
      decoder->readError = sf_strerror(decoder->file);
    }
    return got > 0 ? static_cast<long>(got) : 0;
  }
};

FileReader::FileReader(std::unique_ptr<Decoder> decoder) : decoder_(std::move(decoder)) {}
FileReader::~FileReader() = default;

std::unique_ptr<FileReader> FileReader::open(const std::string &path, std::string *error) {
  auto decoder = std::make_unique<Decoder>();
  // Opened without waiting, and judged by what was opened rather than by
  // the path, which may name something else by the time it is read.
  decoder->fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status;
  if (decoder->fd < 0 || fstat(decoder->fd, &status) != 0) {
    const int failure = errno;
    // Worded as the decoder words a file it can't open, so that every such
    // failure reads alike.
    if (error) *error = std::string("System error : ") + strerror(failure) + ".";
    return nullptr;
  }
  if (const char *reason = zem::platform::whyNotARegularFile(status)) {
    // As a sentence of its own: "It is a pipe."
    if (error) *error = std::string("I") + (reason + 1) + ".";
    return nullptr;
  }
  fcntl(decoder->fd, F_SETFL, fcntl(decoder->fd, F_GETFL) & ~O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(openLock());
    decoder->file = sf_open_fd(decoder->fd, SFM_READ, &decoder->info, SF_FALSE);
    // Some files (an MP3 with padding before its first frame, headerless
    // GSM or VOX) the decoder tells apart only by the name's extension,
    // which a descriptor lacks: those are opened by name, as long as the
    // name still leads to the regular file judged above.
    struct stat named;
    if (!decoder->file && sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT && stat(path.c_str(), &named) == 0 &&
        named.st_dev == status.st_dev && named.st_ino == status.st_ino) {
      decoder->info = {};
      decoder->file = sf_open(path.c_str(), SFM_READ, &decoder->info);
    }
    if (!decoder->file) {
      if (error) *error = sf_strerror(nullptr);
      return nullptr;
    }
  }
  if (decoder->info.channels < 1 || decoder->info.samplerate < 1) {
    if (error) *error = "The file holds no audio channels.";
    return nullptr;
  }
  return std::unique_ptr<FileReader>(new FileReader(std::move(decoder)));
}

double FileReader::fileSampleRate() const { return decoder_->info.samplerate; }

int FileReader::channels() const { return decoder_->info.channels; }

int64_t FileReader::frameCount() const {
  sf_count_t frames = decoder_->info.frames;
  return frames == SF_COUNT_MAX ? -1 : frames;
}

bool FileReader::setOutputRate(double outputRate, std::string *error) {
  Decoder &d = *decoder_;
  if (d.resampler) {
    src_delete(d.resampler);
    d.resampler = nullptr;
  }
  if (outputRate == d.info.samplerate) return true;
  d.ratio = outputRate / d.info.samplerate;
  if (!src_is_valid_ratio(d.ratio)) {
    if (error) {
      *error = "Can't convert " + std::to_string(d.info.samplerate) + " to " +
               std::to_string(static_cast<long>(outputRate)) + " samples per second.";
    }
    return false;
  }
  int status = 0;
  d.chunk.assign(static_cast<size_t>(kChunkFrames) * static_cast<size_t>(d.info.channels), 0.0f);
  d.resampler = src_callback_new(Decoder::supply, SRC_SINC_MEDIUM_QUALITY, d.info.channels, &status, &d);
  if (!d.resampler) {
    if (error) *error = src_strerror(status);
    return false;
  }
  return true;
}

bool FileReader::seek(int64_t fileFrame, std::string *error) {
  Decoder &d = *decoder_;
  if (sf_seek(d.file, fileFrame, SEEK_SET) < 0) {
    if (error) *error = sf_strerror(d.file);
    return false;
  }
  if (d.resampler) src_reset(d.resampler);
  d.readFailed = false;
  return true;
}

int64_t FileReader::read(float *out, int64_t frames, std::string *error) {
  Decoder &d = *decoder_;
  if (frames <= 0) return 0;
  if (!d.resampler) {
    sf_count_t got = sf_readf_float(d.file, out, frames);
    if (got > 0) return got;
    if (sf_error(d.file) != SF_ERR_NO_ERROR) {
      if (error) *error = sf_strerror(d.file);
      return -1;
    }
    return 0;
  }
  long got = src_callback_read(d.resampler, d.ratio, frames, out);
  if (got > 0) return got;
  if (d.readFailed) {
    if (error) *error = d.readError;
    return -1;
  }
  if (int status = src_error(d.resampler)) {
    if (error) *error = src_strerror(status);
    return -1;
  }
  return 0;
}

}  // namespace zem::audio
