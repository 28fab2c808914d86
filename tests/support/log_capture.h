#pragma once
// Captures what ZemLog writes while the object lives, so that tests can assert
// on the exact error and warning lines a case produces.

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.h"

namespace zem::test {

class LogCapture {
 public:
  // With `echo` the lines still reach standard error.
  explicit LogCapture(bool echo = false);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<std::string> messages() const;
  // The lines the log counts as errors / warnings (ZemLog_levelOf): "Error: "
  // and "Warning: " lines, and the few older wordings the log also counts.
  std::vector<std::string> errors() const;
  std::vector<std::string> warnings() const;
  bool contains(std::string_view fragment) const;
  size_t count(std::string_view fragment) const;
  void clear();

 private:
  static void sink(ZemLogLevel level, const char *message, void *context);
  std::vector<std::string> atLevel(ZemLogLevel level) const;
  mutable std::mutex mutex_;
  std::vector<std::pair<ZemLogLevel, std::string>> messages_;
};

}  // namespace zem::test
