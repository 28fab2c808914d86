#pragma once
// A folder of a test's own under /tmp, removed with what is in it at the end.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace zem::test {

struct TemporaryFolder {
  std::filesystem::path path;
  TemporaryFolder() {
    char pattern[] = "/tmp/zem-test-XXXXXX";
    if (mkdtemp(pattern)) path = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TemporaryFolder(const TemporaryFolder &) = delete;
  TemporaryFolder &operator=(const TemporaryFolder &) = delete;
};

}  // namespace zem::test
