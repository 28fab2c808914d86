#include "platform/movie/movie_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <dlfcn.h>
#include <string.h>

#include <algorithm>
#include <thread>
#include <type_traits>

namespace zem::movie {

namespace {

// Sides beyond what a window can have (GL's largest textures) are refused.
constexpr int kLargestSide = 16384;

// FFmpeg is loaded on the first recording rather than with the program: its
// container library brings in network streaming and TLS (and some sixty more
// libraries) that a program which never records should neither map nor
// relocate. Each function is found in the library that defines it; the set
// stays loaded for the life of the process.
enum Library { kUtil, kScale, kCodec, kFormat, kLibraryCount };
// Dependencies before those that need them.
constexpr const char *kSonames[kLibraryCount] = {"libavutil.so.57", "libswscale.so.6", "libavcodec.so.59",
                                                 "libavformat.so.59"};

#define ZEM_FFMPEG_FUNCTIONS(X)                 \
  X(kUtil, av_dict_free)                        \
  X(kUtil, av_dict_set)                         \
  X(kUtil, av_frame_alloc)                      \
  X(kUtil, av_frame_free)                       \
  X(kUtil, av_frame_get_buffer)                 \
  X(kUtil, av_frame_make_writable)              \
  X(kUtil, av_log_set_level)                    \
  X(kUtil, av_opt_set)                          \
  X(kUtil, av_strerror)                         \
  X(kScale, sws_freeContext)                    \
  X(kScale, sws_getContext)                     \
  X(kScale, sws_scale)                          \
  X(kCodec, av_packet_alloc)                    \
  X(kCodec, av_packet_free)                     \
  X(kCodec, av_packet_rescale_ts)               \
  X(kCodec, av_packet_unref)                    \
  X(kCodec, avcodec_alloc_context3)             \
  X(kCodec, avcodec_find_encoder_by_name)       \
  X(kCodec, avcodec_free_context)               \
  X(kCodec, avcodec_open2)                      \
  X(kCodec, avcodec_parameters_from_context)    \
  X(kCodec, avcodec_receive_packet)             \
  X(kCodec, avcodec_send_frame)                 \
  X(kFormat, av_interleaved_write_frame)        \
  X(kFormat, av_write_trailer)                  \
  X(kFormat, avformat_alloc_output_context2)    \
  X(kFormat, avformat_free_context)             \
  X(kFormat, avformat_new_stream)               \
  X(kFormat, avformat_write_header)             \
  X(kFormat, avio_closep)                       \
  X(kFormat, avio_open)

struct FFmpeg {
  // Empty once every function was found; otherwise why not.
  std::string failure;
#define ZEM_FFMPEG_POINTER(library, name) decltype(&::name) name = nullptr;
  ZEM_FFMPEG_FUNCTIONS(ZEM_FFMPEG_POINTER)
#undef ZEM_FFMPEG_POINTER
};

const FFmpeg &ffmpeg() {
  static const FFmpeg loaded = [] {
    FFmpeg f;
    void *handles[kLibraryCount] = {};
    for (int i = 0; i < kLibraryCount; ++i) {
      handles[i] = dlopen(kSonames[i], RTLD_NOW | RTLD_LOCAL);
      if (!handles[i]) {
        const char *error = dlerror();
        f.failure = std::string("couldn't load the video library ") + kSonames[i] + ": " + (error ? error : "");
        return f;
      }
    }
    auto find = [&](auto &function, Library library, const char *name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handles[library], name));
      if (!function && f.failure.empty()) {
        f.failure = std::string("couldn't find ") + name + " in the video library " + kSonames[library];
      }
    };
#define ZEM_FFMPEG_FIND(library, name) find(f.name, library, #name);
    ZEM_FFMPEG_FUNCTIONS(ZEM_FFMPEG_FIND)
#undef ZEM_FFMPEG_FIND
    // Failures come back to the caller; the libraries' own chatter stays quiet.
    if (f.failure.empty()) f.av_log_set_level(AV_LOG_ERROR);
    return f;
  }();
  return loaded;
}

std::string describe(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  ffmpeg().av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

struct MovieWriter::Private {
  AVFormatContext *format = nullptr;
  AVCodecContext *codec = nullptr;
  AVStream *stream = nullptr;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
  SwsContext *converter = nullptr;
  int sourceWidth = 0, sourceHeight = 0;
  int64_t lastTime = INT64_MIN;
  int64_t frames = 0;
  bool headerWritten = false;
  bool finished = false;

  // The steps of opening, in order; each sets *error when it fails.
  bool makeContainer(const char *path, std::string *error);
  bool startEncoder(std::string *error);
  void configureEncoder();
  bool makeFrameAndConverter(std::string *error);
  bool writeHeader(const char *path, std::string *error);
  // Hands every packet the encoder has ready to the file.
  bool writePackets(std::string *error);
  void release();
};

MovieWriter::MovieWriter() : p_(std::make_unique<Private>()) {}

MovieWriter::~MovieWriter() {
  // A movie is never left without its end, even by a caller that forgot.
  if (p_->headerWritten && !p_->finished) {
    std::string ignored;
    finish(&ignored);
  }
  p_->release();
}

void MovieWriter::Private::release() {
  const FFmpeg &f = ffmpeg();
  f.sws_freeContext(converter);
  converter = nullptr;
  f.av_packet_free(&packet);
  f.av_frame_free(&frame);
  f.avcodec_free_context(&codec);
  if (format) {
    if (format->pb) f.avio_closep(&format->pb);
    f.avformat_free_context(format);
    format = nullptr;
  }
}

std::unique_ptr<MovieWriter> MovieWriter::open(const char *path, int width, int height, std::string *error) {
  // A writer exists only with the libraries loaded: all it does relies on them.
  const FFmpeg &f = ffmpeg();
  if (!f.failure.empty()) {
    *error = f.failure;
    return nullptr;
  }
  if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide) {
    *error = "a movie of " + std::to_string(width) + "x" + std::to_string(height) + " pixels can't be made";
    return nullptr;
  }
  std::unique_ptr<MovieWriter> writer(new MovieWriter);
  Private &p = *writer->p_;
  p.sourceWidth = width;
  p.sourceHeight = height;
  if (!p.makeContainer(path, error) || !p.startEncoder(error) || !p.makeFrameAndConverter(error) ||
      !p.writeHeader(path, error)) {
    return nullptr;
  }
  p.headerWritten = true;
  return writer;
}

bool MovieWriter::Private::makeContainer(const char *path, std::string *error) {
  // The file has no extension to go by, so the container is named.
  int status = ffmpeg().avformat_alloc_output_context2(&format, nullptr, "mov", path);
  if (status < 0 || !format) {
    *error = "no QuickTime movie container: " + describe(status);
    return false;
  }
  return true;
}

bool MovieWriter::Private::startEncoder(std::string *error) {
  const FFmpeg &f = ffmpeg();
  const AVCodec *encoder = f.avcodec_find_encoder_by_name("libx264");
  if (!encoder) {
    *error = "the H.264 encoder libx264 is missing";
    return false;
  }
  stream = f.avformat_new_stream(format, nullptr);
  codec = f.avcodec_alloc_context3(encoder);
  frame = f.av_frame_alloc();
  packet = f.av_packet_alloc();
  if (!stream || !codec || !frame || !packet) {
    *error = "out of memory";
    return false;
  }
  configureEncoder();
  int status = f.avcodec_open2(codec, encoder, nullptr);
  if (status < 0) {
    *error = "the H.264 encoder can't start: " + describe(status);
    return false;
  }
  status = f.avcodec_parameters_from_context(stream->codecpar, codec);
  if (status < 0) {
    *error = describe(status);
    return false;
  }
  stream->time_base = AVRational{1, kTimeScale};
  return true;
}

void MovieWriter::Private::configureEncoder() {
  const FFmpeg &f = ffmpeg();
  codec->width = (sourceWidth + 1) & ~1;
  codec->height = (sourceHeight + 1) & ~1;
  codec->pix_fmt = AV_PIX_FMT_YUV420P;
  codec->time_base = AVRational{1, kTimeScale};
  codec->framerate = AVRational{kTimeScale, 1};
  // What the converter produces: BT.601 colours in video range.
  codec->colorspace = AVCOL_SPC_SMPTE170M;
  codec->color_primaries = AVCOL_PRI_SMPTE170M;
  codec->color_trc = AVCOL_TRC_SMPTE170M;
  codec->color_range = AVCOL_RANGE_MPEG;
  if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Fast enough to keep up with a window in real time, at a quality where
  // screen content keeps its edges.
  f.av_opt_set(codec->priv_data, "preset", "veryfast", 0);
  f.av_opt_set(codec->priv_data, "crf", "20", 0);
  // Frames in the order they were shown: each frame's time is the one it
  // was given, with no reordering delay to shift it.
  codec->max_b_frames = 0;
  // Half the processors at most: the program goes on rendering (on the
  // processors too, with software GL) while it records.
  codec->thread_count = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
}

bool MovieWriter::Private::makeFrameAndConverter(std::string *error) {
  const FFmpeg &f = ffmpeg();
  frame->format = codec->pix_fmt;
  frame->width = codec->width;
  frame->height = codec->height;
  int status = f.av_frame_get_buffer(frame, 0);
  if (status < 0) {
    *error = describe(status);
    return false;
  }
  converter = f.sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_BGRA, sourceWidth, sourceHeight,
                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!converter) {
    *error = "no converter from BGRA to YUV 4:2:0";
    return false;
  }
  return true;
}

bool MovieWriter::Private::writeHeader(const char *path, std::string *error) {
  const FFmpeg &f = ffmpeg();
  int status = f.avio_open(&format->pb, path, AVIO_FLAG_WRITE);
  if (status < 0) {
    *error = "can't open the file: " + describe(status);
    return false;
  }
  AVDictionary *options = nullptr;
  f.av_dict_set(&options, "video_track_timescale", std::to_string(kTimeScale).c_str(), 0);
  // Fragments of ten seconds (in microseconds).
  f.av_dict_set(&options, "frag_duration", "10000000", 0);
  status = f.avformat_write_header(format, &options);
  f.av_dict_free(&options);
  if (status < 0) {
    *error = describe(status);
    return false;
  }
  return true;
}

int MovieWriter::width() const { return p_->codec->width; }
int MovieWriter::height() const { return p_->codec->height; }
int64_t MovieWriter::frameCount() const { return p_->frames; }

bool MovieWriter::Private::writePackets(std::string *error) {
  const FFmpeg &f = ffmpeg();
  while (true) {
    int status = f.avcodec_receive_packet(codec, packet);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
    if (status < 0) {
      *error = "the encoder failed: " + describe(status);
      return false;
    }
    f.av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    status = f.av_interleaved_write_frame(format, packet);
    f.av_packet_unref(packet);
    if (status < 0) {
      *error = "can't write to the file: " + describe(status);
      return false;
    }
  }
}

bool MovieWriter::append(const uint8_t *bgra, int bytesPerRow, bool bottomUp, int64_t presentationTime,
                         std::string *error) {
  Private &p = *p_;
  const FFmpeg &f = ffmpeg();
  if (p.finished) {
    *error = "the movie is already finished";
    return false;
  }
  if (!bgra || bytesPerRow < p.sourceWidth * 4) {
    *error = "the frame's rows are shorter than the movie";
    return false;
  }
  if (presentationTime <= p.lastTime) {
    *error = "the frame's time does not follow the last one's";
    return false;
  }
  int status = f.av_frame_make_writable(p.frame);
  if (status < 0) {
    *error = describe(status);
    return false;
  }
  // Rows that GL gives bottom-up are read from the last one back, through a
  // negative stride.
  const uint8_t *source = bottomUp ? bgra + static_cast<ptrdiff_t>(p.sourceHeight - 1) * bytesPerRow : bgra;
  int stride = bottomUp ? -bytesPerRow : bytesPerRow;
  f.sws_scale(p.converter, &source, &stride, 0, p.sourceHeight, p.frame->data, p.frame->linesize);
  // Padding to even sides repeats the last column and row (the chroma
  // planes already cover them).
  uint8_t *luma = p.frame->data[0];
  int lumaStride = p.frame->linesize[0];
  if (p.sourceWidth != p.codec->width) {
    for (int y = 0; y < p.sourceHeight; ++y) {
      uint8_t *row = luma + static_cast<ptrdiff_t>(y) * lumaStride;
      row[p.sourceWidth] = row[p.sourceWidth - 1];
    }
  }
  if (p.sourceHeight != p.codec->height) {
    memcpy(luma + static_cast<ptrdiff_t>(p.sourceHeight) * lumaStride,
           luma + static_cast<ptrdiff_t>(p.sourceHeight - 1) * lumaStride, p.codec->width);
  }
  p.frame->pts = presentationTime;
  status = f.avcodec_send_frame(p.codec, p.frame);
  if (status < 0) {
    *error = "the encoder refused the frame: " + describe(status);
    return false;
  }
  p.lastTime = presentationTime;
  ++p.frames;
  return p.writePackets(error);
}

bool MovieWriter::finish(std::string *error) {
  Private &p = *p_;
  const FFmpeg &f = ffmpeg();
  if (p.finished) return true;
  p.finished = true;
  bool ok = true;
  int status = f.avcodec_send_frame(p.codec, nullptr);
  if (status < 0) {
    *error = "the encoder can't be flushed: " + describe(status);
    ok = false;
  } else if (!p.writePackets(error)) {
    ok = false;
  }
  // The end is written even after a failure, so what was encoded still plays.
  status = f.av_write_trailer(p.format);
  if (status < 0 && ok) {
    *error = "can't complete the file: " + describe(status);
    ok = false;
  }
  status = f.avio_closep(&p.format->pb);
  if (status < 0 && ok) {
    *error = "can't close the file: " + describe(status);
    ok = false;
  }
  return ok;
}

}  // namespace zem::movie
