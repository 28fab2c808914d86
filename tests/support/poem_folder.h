#pragma once
// A folder the poem viewer (or a program doing its work) is started in: a
// poem, the play button's icon and a tone recording for every version of
// every phrase. Each recording is a tone of its own pitch, so that what the
// sound server's sink hears names the file that was played, and it holds no
// silence, so that where a sound begins and ends is plain. The folder goes
// with the object.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace zem::test {

// The rate the recordings are written at, the rate the viewer plays at.
inline constexpr int kToneRate = 48000;

// A poem split as the viewer splits it: the text ends at a zero byte, lines
// at line feeds (empty lines skipped), phrases at spaces; "_" joins words
// inside a phrase and "-" is deleted.
std::vector<std::vector<std::string>> splitPoem(const std::string &poem);

// The pitch of the recording of a version of a phrase of a line (each
// counted from 1): 50 Hz apart at least, so that no tone is taken for a
// neighbour.
double toneOf(int line, int phrase, int version);

std::string readFile(const std::filesystem::path &path);

class PoemFolder {
 public:
  struct Options {
    bool recordings = true;
    double toneSeconds = 0.3;
    // The fade at each end of a tone, in frames; 48 ends the tone within a
    // millisecond, for times read at the sink.
    int fadeFrames = 480;
    // The icon's PNG bytes; empty: the icon the viewer ships with.
    std::string icon;
  };

  explicit PoemFolder(const std::string &poem, const Options &options);
  explicit PoemFolder(const std::string &poem) : PoemFolder(poem, Options{}) {}
  ~PoemFolder();
  PoemFolder(const PoemFolder &) = delete;
  PoemFolder &operator=(const PoemFolder &) = delete;

  // False when a file could not be written (said on standard error).
  bool ok() const { return ok_; }
  const std::filesystem::path &path() const { return path_; }
  // The path of a recording, whether it is there or not.
  std::string recording(int line, int phrase, int version) const;
  // The number of phrases of a line, counted from 0; 0 past the last.
  size_t phrases(size_t line) const { return line < lines_.size() ? lines_[line].size() : 0; }

 private:
  std::filesystem::path path_;
  std::vector<std::vector<std::string>> lines_;
  bool ok_ = false;
};

}  // namespace zem::test
