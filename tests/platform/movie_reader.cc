/*
 * Decodes a movie's video stream and reports its format, its frame times and the colours at chosen
 * points. readMovie opens the container, picks a video stream, and drains the decoder after each
 * packet through takeFrame, which turns a frame into a Sample. The samples are sorted by time at
 * the end and split into the two parallel lists of MovieContents. colourNear stands apart, for
 * comparing the colours read.
 */
#include "tests/platform/movie_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <stdlib.h>

#include <algorithm>

namespace zem::test {

namespace {

struct Sample {
  int64_t time;
  std::vector<uint32_t> colours;
};

// Adds a sample even when no points are asked for, so the number of times is the number of decoded
// frames. The points index the picture unchecked and must lie inside it.
void takeFrame(AVFrame *frame, const std::vector<std::pair<int, int>> &points, std::vector<Sample> *samples) {
  int width = frame->width, height = frame->height;
  SwsContext *converter = sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                                         AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  uint8_t *planes[1] = {rgb.data()};
  int strides[1] = {width * 3};
  sws_scale(converter, frame->data, frame->linesize, 0, height, planes, strides);
  sws_freeContext(converter);
  Sample sample{frame->best_effort_timestamp, {}};
  for (auto [x, y] : points) {
    // The rows are packed without padding, so in a picture 66 wide the point (32, 4) starts at
    // byte (4 * 66 + 32) * 3 = 888.
    const uint8_t *pixel = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    sample.colours.push_back((uint32_t{pixel[0]} << 16) | (uint32_t{pixel[1]} << 8) | pixel[2]);
  }
  samples->push_back(std::move(sample));
}

}  // namespace

MovieContents readMovie(const std::string &path, const std::vector<std::pair<int, int>> &samplePoints) {
  MovieContents contents;
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    contents.error = "can't open " + path;
    return contents;
  }
  avformat_find_stream_info(format, nullptr);
  int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) {
    contents.error = "no video stream";
    avformat_close_input(&format);
    return contents;
  }
  AVStream *stream = format->streams[index];
  // Set before a decoder is looked for, so a result can be opened and still carry the error "no
  // decoder".
  contents.opened = true;
  contents.containerName = format->iformat->name;
  contents.codecName = avcodec_get_name(stream->codecpar->codec_id);
  contents.width = stream->codecpar->width;
  contents.height = stream->codecpar->height;
  contents.timeBaseNumerator = stream->time_base.num;
  contents.timeBaseDenominator = stream->time_base.den;

  const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext *codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, stream->codecpar);
  codec->pkt_timebase = stream->time_base;
  if (!decoder || avcodec_open2(codec, decoder, nullptr) < 0) {
    contents.error = "no decoder";
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return contents;
  }
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  std::vector<Sample> samples;
  auto receive = [&] {
    while (avcodec_receive_frame(codec, frame) == 0) {
      takeFrame(frame, samplePoints, &samples);
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) {
      avcodec_send_packet(codec, packet);
      // Emptying the decoder after each packet leaves it able to accept the next one.
      receive();
    }
    av_packet_unref(packet);
  }
  // A null packet starts draining: the decoder gives up the frames it held back for reordering,
  // which would otherwise be missing from the end.
  avcodec_send_packet(codec, nullptr);
  receive();
  std::stable_sort(samples.begin(), samples.end(), [](const Sample &a, const Sample &b) { return a.time < b.time; });
  for (Sample &sample : samples) {
    contents.times.push_back(sample.time);
    contents.colours.push_back(std::move(sample.colours));
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return contents;
}

bool colourNear(uint32_t a, uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    // The channels are made signed before subtracting, since an unsigned difference would wrap.
    // The limit is inclusive: 0xff and 0xf9 differ by 6 and pass at a tolerance of 6.
    if (abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)) > tolerance) return false;
  }
  return true;
}

}  // namespace zem::test
