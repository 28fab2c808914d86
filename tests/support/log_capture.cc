/*
 * Registers the object as the log's sink for its lifetime and keeps each line with its level in
 * one list, which the queries filter. The sink and the readers take the same mutex, so a query
 * returns copies that later lines can't change.
 */
#include "tests/support/log_capture.h"

namespace zem::test {

LogCapture::LogCapture(bool echo) { ZemLog_setSink(&LogCapture::sink, this, echo); }

// Clears the sink instead of putting back an earlier one, so two captures must not overlap.
LogCapture::~LogCapture() { ZemLog_setSink(nullptr, nullptr, true); }

void LogCapture::sink(ZemLogLevel level, const char *message, void *context) {
  auto *self = static_cast<LogCapture *>(context);
  std::lock_guard lock(self->mutex_);
  self->messages_.emplace_back(level, message);
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> all;
  for (const auto &[level, message] : messages_) all.push_back(message);
  return all;
}

std::vector<std::string> LogCapture::atLevel(ZemLogLevel wanted) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const auto &[level, message] : messages_)
    if (level == wanted) found.push_back(message);
  return found;
}

std::vector<std::string> LogCapture::errors() const { return atLevel(ZemLogLevel_Error); }
std::vector<std::string> LogCapture::warnings() const { return atLevel(ZemLogLevel_Warning); }

// Counts lines, not occurrences: a line holding the fragment twice adds one.
size_t LogCapture::count(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto &[level, message] : messages_)
    if (message.find(fragment) != std::string::npos) ++n;
  return n;
}

bool LogCapture::contains(std::string_view fragment) const { return count(fragment) > 0; }

void LogCapture::clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

}  // namespace zem::test
