#pragma once
// Writes a QuickTime movie file with one H.264 video track (libx264 through
// FFmpeg) from 8-bit BGRA frames, each with its presentation time in
// sixtieths of a second. The file is written in fragments of about ten
// seconds, so that a movie cut short by a crash still plays up to its last
// fragment.
//
// H.264 as encoded here needs even sides, so an odd width or height is
// padded by one column or row repeating the picture's last one.
//
// Not thread-safe: one thread at a time uses a writer (the recorder's
// encoding thread). The platform layer sits below the log, so failures are
// handed back as English texts for the caller to log.

#include <stdint.h>

#include <memory>
#include <string>

namespace zem::movie {

class MovieWriter {
 public:
  // Frames' presentation times count in units of this many per second.
  static constexpr int kTimeScale = 60;

  // A writer of a movie of width × height pixels into the file at `path`
  // (created or truncated), its header written; null with *error set when the
  // encoder or the file can't be set up.
  static std::unique_ptr<MovieWriter> open(const char *path, int width, int height, std::string *error);
  ~MovieWriter();
  MovieWriter(const MovieWriter &) = delete;
  MovieWriter &operator=(const MovieWriter &) = delete;

  // The movie's size: the size asked for, each side rounded up to even.
  int width() const;
  int height() const;

  // Encodes one frame of the size given at open: BGRA rows `bytesPerRow`
  // apart, the first row at the bottom of the picture when `bottomUp` (as GL
  // reads them back). Times must increase from frame to frame; the movie
  // starts with the first frame. False with *error set when the frame was
  // not taken.
  bool append(const uint8_t *bgra, int bytesPerRow, bool bottomUp, int64_t presentationTime, std::string *error);

  // Encodes what the encoder still holds and completes the file. False with
  // *error set when the file may be incomplete. Later appends are refused.
  bool finish(std::string *error);

  // Frames appended so far.
  int64_t frameCount() const;

 private:
  MovieWriter();
  struct Private;
  std::unique_ptr<Private> p_;
};

}  // namespace zem::movie
