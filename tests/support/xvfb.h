#pragma once
// A private X server for tests that need a display: Xvfb picks a free display
// number itself (-displayfd), and the server ends with the object.

#include <sys/types.h>

#include <string>

namespace zem::test {

class XvfbServer {
 public:
  XvfbServer(int width = 1280, int height = 800);
  ~XvfbServer();
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;

  bool running() const { return pid_ > 0 && !display_.empty(); }
  // As for the DISPLAY variable, e.g. ":93".
  const std::string &display() const { return display_; }
  // Sets DISPLAY for this process.
  void exportDisplay() const;
  // Stops the server (SIGSTOP) and lets it go on: stopped, it still takes
  // connections and answers nothing.
  void freeze();
  void thaw();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace zem::test
