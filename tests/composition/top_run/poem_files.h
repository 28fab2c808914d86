#pragma once
// The files the application reads, written by the tests into a folder of
// their own: a poem of three lines, a triangle icon and the recordings of
// its phrases.

#include <stdint.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zem::test::top {

// Three lines of three phrases, the third after a blank line; "_" becomes a
// space within a phrase and "-" goes.
inline constexpr char kPoem[] = "one_a two three\nfour five-six seven\n\neight nine ten\n";
inline constexpr char kLine1[] = R"(["one a","two","three"])";
inline constexpr char kLine2[] = R"(["four","fivesix","seven"])";
inline constexpr char kLine3[] = R"(["eight","nine","ten"])";

// An 8 by 8 white triangle on a transparent ground.
inline constexpr unsigned char kTrianglePng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x06, 0x00, 0x00, 0x00, 0xc4, 0x0f, 0xbe, 0x8b, 0x00, 0x00, 0x00,
    0x21, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x0f, 0x01, 0x0c, 0xb8, 0x30, 0xc3, 0x7f, 0x54, 0x40,
    0x50, 0x01, 0x86, 0x22, 0x6c, 0x0a, 0xfe, 0x53, 0xac, 0x80, 0x3c, 0x47, 0xe2, 0xf4, 0x26, 0x00, 0x0b, 0x32,
    0xd9, 0x27, 0x94, 0xd6, 0x6b, 0x63, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// Each recording "soundfiles/L<line>P<position>V<version>.wav" is shorter
// than one player buffer: one buffer plays it whole.
constexpr int kRecordingFrames = 256;

// A mono WAV at 48000 frames per second, 16-bit, every frame at a half.
inline void writeRecording(const std::filesystem::path &path) {
  auto u16 = [](std::ofstream &out, uint16_t v) { out.put(static_cast<char>(v & 0xff)).put(static_cast<char>(v >> 8)); };
  auto u32 = [&](std::ofstream &out, uint32_t v) {
    u16(out, static_cast<uint16_t>(v & 0xffff));
    u16(out, static_cast<uint16_t>(v >> 16));
  };
  const uint32_t data = kRecordingFrames * 2;
  std::ofstream out(path, std::ios::binary);
  out << "RIFF";
  u32(out, 36 + data);
  out << "WAVEfmt ";
  u32(out, 16);
  u16(out, 1);  // PCM
  u16(out, 1);  // mono
  u32(out, 48000);
  u32(out, 48000 * 2);
  u16(out, 2);
  u16(out, 16);
  out << "data";
  u32(out, data);
  const uint16_t sample = 0x4000;
  for (int i = 0; i < kRecordingFrames; ++i) u16(out, sample);
}

// "poem.txt", "triangle.png" and "soundfiles/" in `folder`, made if need be.
inline void writePoemFiles(const std::filesystem::path &folder) {
  std::filesystem::create_directories(folder / "soundfiles");
  for (int line = 1; line <= 3; ++line)
    for (int position = 1; position <= 3; ++position)
      for (int version = 1; version <= 4; ++version)
        writeRecording(folder / "soundfiles" /
                           ("L" + std::to_string(line) + "P" + std::to_string(position) + "V" +
                            std::to_string(version) + ".wav"));
  std::ofstream(folder / "poem.txt") << kPoem;
  std::ofstream(folder / "triangle.png", std::ios::binary)
      .write(reinterpret_cast<const char *>(kTrianglePng), sizeof kTrianglePng);
}

}  // namespace zem::test::top
