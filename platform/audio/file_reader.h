#pragma once
// Audio files decoded to interleaved 32-bit float frames at one output rate,
// over libsndfile (WAV, AIFF, FLAC, Ogg Vorbis and Opus, MP3 and the other
// formats it reads) and libsamplerate. A file already at the output rate
// passes through unchanged, bit for bit; others are resampled.
//
// AAC, M4A and ALAC files can't be read: libsndfile has no decoder for them
// and opening one fails.
//
// Not thread-safe: one thread at a time per reader.

#include <stdint.h>

#include <memory>
#include <string>

namespace zem::audio {

class FileReader {
 public:
  // Null with `*error` set when the file can't be opened, is no regular
  // file (a pipe, a device, a folder: refused before anything is read), or
  // can't be read as audio (the decoder's own text).
  static std::unique_ptr<FileReader> open(const std::string &path, std::string *error);
  ~FileReader();
  FileReader(const FileReader &) = delete;
  FileReader &operator=(const FileReader &) = delete;

  // The file's own format.
  double fileSampleRate() const;
  int channels() const;
  // The file's length in its own frames; negative when the decoder can't
  // tell.
  int64_t frameCount() const;

  // Prepares decoding to `outputRate`; false with `*error` set when the
  // file's rate can't be converted to it.
  bool setOutputRate(double outputRate, std::string *error);

  // Moves to a frame of the file (counted at the file's rate); the end of
  // the file is a valid position. False with `*error` set on failure.
  bool seek(int64_t fileFrame, std::string *error);

  // Decodes up to `frames` frames at the output rate into `out` (`frames`
  // times channels() floats). The number of frames decoded, 0 at the end of
  // the file, or -1 with `*error` set when decoding failed.
  int64_t read(float *out, int64_t frames, std::string *error);

 private:
  struct Decoder;
  explicit FileReader(std::unique_ptr<Decoder> decoder);
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace zem::audio
