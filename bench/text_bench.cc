// Text measuring, splitting and replacing on ASCII and on mixed-script text,
// each next to the same work done with std::string and with ICU directly.
// Split and replace also have a std::string baseline that does what a text
// value must: validate the UTF-8 and make each result its own allocation
// registered with the heap, held and dropped as a port holds it.
// Rows of one operation and input sit together: Zem, then std::string (plain
// and registered), then ICU.

#include <benchmark/benchmark.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "framework/heap.h"
#include "type/text.h"

namespace {

std::string repeated(const std::string &line, size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += line;
  return text;
}

// About 4 KB each: a line of the poem, and the same with accents, CJK,
// Cyrillic and characters outside the Basic Multilingual Plane.
const std::string kAscii = repeated("the rain falls on the river and the river runs to the sea ", 4096);
const std::string kMixed =
    repeated("the r\u00e9in f\u00e4lls \u65e5\u672c on the \u0440\u0435\u043a\u0430 \U0001F30A and the sea ", 4096);

const std::string &input(int which) { return which == 0 ? kAscii : kMixed; }

void drop(ZemText text) {
  ZemRetain(text);
  ZemRelease(text);
}

// A registered text held for the whole benchmark, as a port holds it.
class Held {
 public:
  explicit Held(const std::string &bytes) : text_(ZemText_make(bytes.c_str())) { ZemRetain(text_); }
  ~Held() { ZemRelease(text_); }
  ZemText get() const { return text_; }

 private:
  ZemText text_;
};

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF), as a text value must check.
bool isUtf8(std::string_view bytes) {
  const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
  const auto *end = p + bytes.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 ? 1 : -1;
    if (extra < 0 || c > 0xF4 || end - p <= extra) return false;
    uint32_t code = c & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
      return false;
    p += extra + 1;
  }
  return true;
}

// A NUL-terminated copy of the bytes in its own allocation, registered with
// the heap as a text value is.
char *registeredCopy(std::string_view bytes) {
  auto *copy = static_cast<char *>(malloc(bytes.size() + 1));
  memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  ZemRegisterF(copy, free, __FILE__, __LINE__, __func__, "copy");
  return copy;
}

// ---- Length -------------------------------------------------------------------

void Length_Zem(benchmark::State &state, int which) {
  Held text(input(which));
  for (auto _ : state) benchmark::DoNotOptimize(ZemText_length(text.get()));
  state.SetBytesProcessed(state.iterations() * input(which).size());
}

// std::string knows bytes only: its size is the length only for ASCII.
void Length_StdString(benchmark::State &state, int which) {
  const std::string text = input(which);
  for (auto _ : state) {
    const char *bytes = text.c_str();
    benchmark::DoNotOptimize(bytes);
    benchmark::DoNotOptimize(std::char_traits<char>::length(bytes));
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void Length_Icu(benchmark::State &state, int which) {
  const std::string &text = input(which);
  for (auto _ : state) {
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &length, text.c_str(), -1, &status);
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

// ---- Split --------------------------------------------------------------------

void Split_Zem(benchmark::State &state, int which) {
  Held text(input(which));
  for (auto _ : state) {
    uint64_t count = 0;
    ZemText *parts = ZemText_split(text.get(), " ", false, &count);
    for (uint64_t i = 0; i < count; ++i) drop(parts[i]);
    free(parts);
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(state.iterations() * input(which).size());
}

void Split_StdString(benchmark::State &state, int which) {
  const std::string &text = input(which);
  for (auto _ : state) {
    std::vector<std::string> parts;
    for (size_t start = 0; start < text.size();) {
      size_t next = text.find(' ', start);
      if (next == std::string::npos) next = text.size();
      if (next > start) parts.emplace_back(text, start, next - start);
      start = next + 1;
    }
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void Split_StdStringRegistered(benchmark::State &state, int which) {
  const std::string &text = input(which);
  for (auto _ : state) {
    if (!isUtf8(text)) state.SkipWithError("not UTF-8");
    std::vector<char *> parts;
    for (size_t start = 0; start < text.size();) {
      size_t next = text.find(' ', start);
      if (next == std::string::npos) next = text.size();
      if (next > start) parts.push_back(registeredCopy(std::string_view(text).substr(start, next - start)));
      start = next + 1;
    }
    for (char *part : parts) {
      ZemRetain(part);
      ZemRelease(part);
    }
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void Split_Icu(benchmark::State &state, int which) {
  const std::string &bytes = input(which);
  for (auto _ : state) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(bytes);
    std::vector<std::string> parts;
    for (int32_t start = 0; start < text.length();) {
      int32_t next = text.indexOf(u' ', start);
      if (next < 0) next = text.length();
      if (next > start) {
        parts.emplace_back();
        text.tempSubStringBetween(start, next).toUTF8String(parts.back());
      }
      start = next + 1;
    }
    benchmark::DoNotOptimize(parts.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

// ---- Replace ------------------------------------------------------------------

void Replace_Zem(benchmark::State &state, int which) {
  Held text(input(which));
  for (auto _ : state) {
    ZemText replaced = ZemText_replace(text.get(), "the", "a");
    benchmark::DoNotOptimize(replaced);
    drop(replaced);
  }
  state.SetBytesProcessed(state.iterations() * input(which).size());
}

// Every "the" replaced by "a", byte by byte.
std::string replacedPlainly(const std::string &text) {
  std::string replaced;
  size_t done = 0;
  for (size_t at = text.find("the"); at != std::string::npos; at = text.find("the", done)) {
    replaced.append(text, done, at - done).append("a");
    done = at + 3;
  }
  replaced.append(text, done);
  return replaced;
}

void Replace_StdString(benchmark::State &state, int which) {
  const std::string &text = input(which);
  for (auto _ : state) {
    std::string replaced = replacedPlainly(text);
    benchmark::DoNotOptimize(replaced.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

void Replace_StdStringRegistered(benchmark::State &state, int which) {
  const std::string &text = input(which);
  for (auto _ : state) {
    if (!isUtf8(text) || !isUtf8("the") || !isUtf8("a")) state.SkipWithError("not UTF-8");
    char *value = registeredCopy(replacedPlainly(text));
    benchmark::DoNotOptimize(value);
    ZemRetain(value);
    ZemRelease(value);
  }
  state.SetBytesProcessed(state.iterations() * text.size());
}

// Literal replacement, without the canonical equivalence ZemText_replace
// honours.
void Replace_Icu(benchmark::State &state, int which) {
  const std::string &bytes = input(which);
  for (auto _ : state) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(bytes);
    text.findAndReplace(u"the", u"a");
    std::string replaced;
    text.toUTF8String(replaced);
    benchmark::DoNotOptimize(replaced.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

}  // namespace

BENCHMARK_CAPTURE(Length_Zem, ascii, 0);
BENCHMARK_CAPTURE(Length_StdString, ascii, 0);
BENCHMARK_CAPTURE(Length_Icu, ascii, 0);
BENCHMARK_CAPTURE(Length_Zem, mixed, 1);
BENCHMARK_CAPTURE(Length_Icu, mixed, 1);
BENCHMARK_CAPTURE(Split_Zem, ascii, 0);
BENCHMARK_CAPTURE(Split_StdString, ascii, 0);
BENCHMARK_CAPTURE(Split_StdStringRegistered, ascii, 0);
BENCHMARK_CAPTURE(Split_Icu, ascii, 0);
BENCHMARK_CAPTURE(Split_Zem, mixed, 1);
BENCHMARK_CAPTURE(Split_StdString, mixed, 1);
BENCHMARK_CAPTURE(Split_StdStringRegistered, mixed, 1);
BENCHMARK_CAPTURE(Split_Icu, mixed, 1);
BENCHMARK_CAPTURE(Replace_Zem, ascii, 0);
BENCHMARK_CAPTURE(Replace_StdString, ascii, 0);
BENCHMARK_CAPTURE(Replace_StdStringRegistered, ascii, 0);
BENCHMARK_CAPTURE(Replace_Icu, ascii, 0);
BENCHMARK_CAPTURE(Replace_Zem, mixed, 1);
BENCHMARK_CAPTURE(Replace_StdString, mixed, 1);
BENCHMARK_CAPTURE(Replace_StdStringRegistered, mixed, 1);
BENCHMARK_CAPTURE(Replace_Icu, mixed, 1);

BENCHMARK_MAIN();
