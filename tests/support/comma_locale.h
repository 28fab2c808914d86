#pragma once
// A locale that writes numbers with a decimal comma, for the length of a
// scope: numbers in JSON and text forms must read and write the same whatever
// the process's locale.
//
//   zem::test::CommaLocale comma;
//   if (!comma.isSet()) ZEM_TEST_SKIP("no locale with a decimal comma is installed");

#include <locale.h>

#include <string>

namespace zem::test {

class CommaLocale {
 public:
  CommaLocale() {
    const char *current = setlocale(LC_ALL, nullptr);
    saved_ = current ? current : "C";
    for (const char *name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"}) {
      if (setlocale(LC_ALL, name)) {
        set_ = true;
        break;
      }
    }
  }
  ~CommaLocale() { setlocale(LC_ALL, saved_.c_str()); }
  CommaLocale(const CommaLocale &) = delete;
  CommaLocale &operator=(const CommaLocale &) = delete;

  // False when the machine has no such locale.
  bool isSet() const { return set_; }

 private:
  std::string saved_;
  bool set_ = false;
};

}  // namespace zem::test
