#pragma once
// ZemWindowRecorder: records a graphics window's frames into a QuickTime
// movie (platform/movie). The window hands it every new frame surface its
// view draws; the recorder copies the surface on the GPU (resized to the
// size the recording began with, when the window's size changed since) and
// queues the copy for its encoding thread, which reads the pixels back and
// encodes them. The render path never waits for the encoder: when the queue
// of copies is full, the frame is dropped and counted. A copy the driver
// doesn't finish drawing within a second is left out (warned once), so that
// a lost GPU can't hold the stop.
//
// Frame times come from the monotonic clock, in sixtieths of a second since
// the first frame, and always increase.
//
// Stopping a recording finishes the movie; the window then asks the user
// where to keep it ("Save Movie"). A cancelled or failed save keeps the
// movie where it was recorded and says where in the log.
//
// Linked into a program, the module installs itself as the way windows
// record (zem::window::setRecorderHooks).

#include <stdint.h>

#include <memory>

#include "framework/gl_pool.h"
#include "library/graphics_window.h"

class ZemWindowRecorder final : public zem::window::Recorder {
 public:
  // Main thread: a recording of the window into the file at `path`, taking
  // no frame yet (the window gives it the picture it shows when it starts
  // handing it frames); null (logged) when the movie can't be started.
  static ZemWindowRecorder *create(ZemGraphicsWindow *window, const char *path);
  ~ZemWindowRecorder() override;
  ZemWindowRecorder(const ZemWindowRecorder &) = delete;
  ZemWindowRecorder &operator=(const ZemWindowRecorder &) = delete;

  // The view's draw queue: takes one new frame.
  void saveImage(ZemIoSurface surface) override;
  // Main thread: stops taking frames, lets the frames taken before be
  // encoded, and completes the movie file; returns when it is complete.
  void finish() override;

  // The movie's size in pixels: the window's content when recording began.
  int width() const;
  int height() const;

  struct Statistics {
    int64_t framesTaken = 0;     // copied and queued for encoding
    int64_t framesEncoded = 0;   // handed to the movie
    int64_t framesDropped = 0;   // not taken: the encoder was behind
    double renderPathSeconds = 0;  // spent in saveImage, summed
    double encodingSeconds = 0;    // spent reading back and encoding, summed
  };
  Statistics statistics() const;

  struct Private;

 private:
  ZemWindowRecorder();
  std::unique_ptr<Private> p_;
};

extern "C" {
// The free callback of a surface's texture wrapped as an image: the texture
// stays the surface pool's.
void ZemWindowRecorder_doNothingCallback(ZemGlTextureFreeRecord *texture);
}

namespace zem::window_recorder {
// Main thread: asks the user where to keep the finished movie at `path`
// ("Save Movie") and moves it there, asking again when a replacement fails.
// Returns at once; the dialog answers later.
void promptToSaveMovie(ZemGraphicsWindow *window, const char *path);
}  // namespace zem::window_recorder
