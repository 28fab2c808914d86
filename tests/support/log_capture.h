#pragma once
// Captures what ZemLog writes while the object lives, so that tests can assert
// on the exact "Error: …" and "Warning: …" lines a case produces.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zem::test {

class LogCapture {
 public:
  // With `echo` the lines still reach standard error.
  explicit LogCapture(bool echo = false);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<std::string> messages() const;
  // Messages that begin with "Error: " / "Warning: ".
  std::vector<std::string> errors() const;
  std::vector<std::string> warnings() const;
  bool contains(std::string_view fragment) const;
  size_t count(std::string_view fragment) const;
  void clear();

 private:
  static void sink(const char *message, void *context);
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

}  // namespace zem::test
