// The text type: making, measuring, cutting, joining, editing, splitting,
// finding, comparing, JSON and summary forms.
//
// Texts are UTF-8; positions count UTF-16 units. Pure ASCII is the common case
// (poem words, names, file names), and there a byte is a unit, so every
// operation first tries to work on the bytes directly. Only text with other
// characters is decoded to UTF-16, and only comparisons that need Unicode
// equivalence reach ICU.

#include "type/text.h"

#include <json-c/json.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/heap.h"
#include "type/contract.h"
#include "type/real.h"
#include "type/text_unicode.h"

ZEM_MODULE_DETAILS(ZemText, R"({"title":"Text","description":"A Unicode (UTF-8) text string.",)"
                            R"("keywords":["char *","character"],"version":"1.0.0",)"
                            R"("dependencies":["ZemInteger","ZemReal","ZemList_ZemInteger"]})")

// ---- UTF-8 ------------------------------------------------------------------

namespace {

// Björn Höhrmann's UTF-8 decoder table, 16 transitions per state: bytes map to
// character classes, then state × 16 + class maps to the next state. State 0
// accepts, state 1 rejects.
constexpr uint8_t kUtf8Dfa[256 + 144] = {
    // 0x00..0x7f
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0x80..0xff
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 10, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 3, 3, 11, 6, 6, 6,
    5, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    // transitions
    0, 1, 2, 3, 5, 8, 7, 1, 1, 1, 4, 6, 1, 1, 1, 1,  // accept
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // reject
    1, 0, 1, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 1,  // one continuation byte to go
    1, 2, 1, 1, 1, 1, 1, 2, 1, 2, 1, 1, 1, 1, 1, 1,  // two to go
    1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1,  // after E0: A0..BF
    1, 2, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1,  // after ED: 80..9F
    1, 1, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // after F0: 90..BF
    1, 3, 1, 1, 1, 1, 1, 3, 1, 3, 1, 1, 1, 1, 1, 1,  // after F1..F3: three to go
    1, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // after F4: 80..8F
};
constexpr uint32_t kAccept = 0;
constexpr uint32_t kReject = 1;

// Length of the leading run of ASCII bytes, a word or four at a time.
size_t asciiPrefix(const char *bytes, size_t size) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    uint64_t words[4];
    std::memcpy(words, bytes + i, 32);
    if ((words[0] | words[1] | words[2] | words[3]) & kHighBits) break;
  }
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if (word & kHighBits) break;
  }
  while (i < size && !(static_cast<unsigned char>(bytes[i]) & 0x80)) ++i;
  return i;
}

// Strict decoding of the sequence that starts with a non-ASCII byte: its
// length in bytes, or 0 when it is ill-formed (overlong, a surrogate, beyond
// U+10FFFF, or cut short). Accepts exactly what the table above accepts.
inline size_t decodeSequence(const unsigned char *p, size_t available, uint32_t &codePoint) {
  const uint32_t b0 = p[0];
  auto continuation = [](uint32_t b) { return (b & 0xc0) == 0x80; };
  if (b0 < 0xc2) return 0;
  if (b0 < 0xe0) {
    if (available < 2 || !continuation(p[1])) return 0;
    codePoint = ((b0 & 0x1f) << 6) | (p[1] & 0x3f);
    return 2;
  }
  if (b0 < 0xf0) {
    if (available < 3) return 0;
    const uint32_t low = b0 == 0xe0 ? 0xa0 : 0x80, high = b0 == 0xed ? 0x9f : 0xbf;
    if (p[1] < low || p[1] > high || !continuation(p[2])) return 0;
    codePoint = ((b0 & 0x0f) << 12) | ((p[1] & 0x3f) << 6) | (p[2] & 0x3f);
    return 3;
  }
  if (b0 < 0xf5) {
    if (available < 4) return 0;
    const uint32_t low = b0 == 0xf0 ? 0x90 : 0x80, high = b0 == 0xf4 ? 0x8f : 0xbf;
    if (p[1] < low || p[1] > high || !continuation(p[2]) || !continuation(p[3])) return 0;
    codePoint = ((b0 & 0x07) << 18) | ((p[1] & 0x3f) << 12) | ((p[2] & 0x3f) << 6) | (p[3] & 0x3f);
    return 4;
  }
  return 0;
}

// The permissive validator: reads `size` bytes or up to a NUL; false only when
// a byte cannot continue what came before. A sequence cut short by the end of
// the checked bytes is accepted.
bool ZemText_isValidUtf8(const unsigned char *bytes, size_t size) {
  uint32_t state = kAccept;
  for (size_t i = 0; i < size && bytes[i]; ++i) {
    state = kUtf8Dfa[256 + state * 16 + kUtf8Dfa[bytes[i]]];
    if (state == kReject) return false;
  }
  return true;
}

}  // namespace

namespace zem::text {

bool isAscii(std::string_view bytes) { return asciiPrefix(bytes.data(), bytes.size()) == bytes.size(); }

int64_t utf16Length(std::string_view bytes) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
  const size_t size = bytes.size();
  size_t i = asciiPrefix(bytes.data(), size);
  int64_t length = static_cast<int64_t>(i);
  while (i < size) {
    // Mixed text: short runs of ASCII between other characters.
    uint64_t word;
    if (i + 8 <= size && (std::memcpy(&word, p + i, 8), !(word & 0x8080808080808080ull))) {
      i += 8;
      length += 8;
      continue;
    }
    if (p[i] < 0x80) {
      ++i;
      ++length;
      continue;
    }
    uint32_t codePoint;
    const size_t sequence = decodeSequence(p + i, size - i, codePoint);
    if (!sequence) return -1;
    i += sequence;
    length += sequence == 4 ? 2 : 1;
  }
  return length;
}

bool isWellFormed(std::string_view bytes) { return utf16Length(bytes) >= 0; }

bool decode(std::string_view bytes, std::u16string &units) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data());
  const size_t size = bytes.size();
  units.resize(size);  // never more units than bytes
  char16_t *out = units.data();
  size_t n = 0;
  for (size_t i = 0; i < size;) {
    if (p[i] < 0x80) {
      out[n++] = p[i++];
      continue;
    }
    uint32_t codePoint;
    const size_t sequence = decodeSequence(p + i, size - i, codePoint);
    if (!sequence) return false;
    i += sequence;
    if (codePoint > 0xffff) {
      out[n++] = U16_LEAD(codePoint);
      out[n++] = U16_TRAIL(codePoint);
    } else {
      out[n++] = static_cast<char16_t>(codePoint);
    }
  }
  units.resize(n);
  return true;
}

void encode(std::u16string_view units, std::string &out) {
  const size_t size = units.size();
  for (size_t i = 0; i < size; ++i) {
    uint32_t c = units[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (U16_IS_SURROGATE(c)) {
      if (U16_IS_LEAD(c) && i + 1 < size && U16_IS_TRAIL(units[i + 1])) {
        c = U16_GET_SUPPLEMENTARY(c, units[i + 1]);
        ++i;
      } else {
        c = 0xfffd;  // half of a pair cut apart
      }
    }
    if (c < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    }
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

ZemText makeText(std::string_view bytes) {
  char *copy = static_cast<char *>(std::malloc(bytes.size() + 1));
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  copy[bytes.size()] = '\0';
  ZemRegister(copy, free);
  return copy;
}

ZemText makeText(std::u16string_view units) {
  std::string bytes;
  bytes.reserve(units.size() + units.size() / 2);
  encode(units, bytes);
  return makeText(std::string_view(bytes));
}

}  // namespace zem::text

using zem::text::makeText;
using zem::text::view;

namespace {

// A text seen as UTF-16 units. ASCII text is not decoded: its bytes are its
// units. Text that is not well-formed UTF-8 reads as no units.
class Units {
 public:
  explicit Units(ZemText text) : bytes_(view(text)) {
    if (zem::text::isAscii(bytes_)) {
      ascii_ = true;
    } else {
      valid_ = zem::text::decode(bytes_, units_);
      if (!valid_) units_.clear();
    }
  }

  bool valid() const { return valid_; }
  bool ascii() const { return ascii_; }
  size_t size() const { return ascii_ ? bytes_.size() : units_.size(); }
  std::string_view bytes() const { return bytes_; }
  // The units (decoding ASCII on demand, for mixing with decoded text).
  const std::u16string &units() {
    if (ascii_ && units_.size() != bytes_.size()) units_.assign(bytes_.begin(), bytes_.end());
    return units_;
  }

 private:
  std::string_view bytes_;
  std::u16string units_;
  bool ascii_ = false;
  bool valid_ = true;
};

// Builds a new text from pieces of Units. Stays in bytes while every piece is
// ASCII; pieces of other text are gathered as units and encoded once, so that
// two halves of a pair cut apart and joined again form their character.
class Joiner {
 public:
  void add(Units &source, size_t from, size_t to) {
    if (from >= to) return;
    if (source.ascii() && units_.empty()) {
      bytes_.append(source.bytes().substr(from, to - from));
      return;
    }
    spill();
    const std::u16string &units = source.units();
    units_.append(units, from, to - from);
  }
  void add(Units &source) { add(source, 0, source.size()); }
  ZemText make() {
    if (units_.empty()) return makeText(std::string_view(bytes_));
    return makeText(std::u16string_view(units_));
  }

 private:
  void spill() {
    if (bytes_.empty()) return;
    units_.append(bytes_.begin(), bytes_.end());
    bytes_.clear();
  }
  std::string bytes_;
  std::u16string units_;
};

ZemText emptyText() { return makeText(std::string_view()); }

// ---- Unicode equivalence ------------------------------------------------------

enum FoldOption : unsigned { kWidthInsensitive = 1, kCaseInsensitive = 2 };

const icu::Normalizer2 *nfd() {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2 *instance = icu::Normalizer2::getNFDInstance(status);
  return instance;
}

const icu::Normalizer2 *nfc() {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2 *instance = icu::Normalizer2::getNFCInstance(status);
  return instance;
}

const icu::Normalizer2 *nfkd() {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2 *instance = icu::Normalizer2::getNFKDInstance(status);
  return instance;
}

// Full-width and half-width forms become their ordinary characters (a
// full-width A reads as A), as the width-insensitive comparison wants.
void appendWidthFolded(UChar32 c, icu::UnicodeString &out) {
  if (c >= 0x3000) {
    const int32_t type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
    if (type == U_DT_WIDE || type == U_DT_NARROW) {
      icu::UnicodeString mapping;
      if (nfkd() && nfkd()->getRawDecomposition(c, mapping)) {
        out.append(mapping);
        return;
      }
    }
  }
  out.append(c);
}

// The form under which two texts compare: width folded and case folded when
// asked, then canonically decomposed and ordered.
icu::UnicodeString widthFolded(const std::u16string &units) {
  icu::UnicodeString folded;
  for (size_t i = 0; i < units.size();) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    appendWidthFolded(c, folded);
  }
  return folded;
}

icu::UnicodeString foldWhole(const std::u16string &units, unsigned options) {
  icu::UnicodeString folded = (options & kWidthInsensitive)
                                  ? widthFolded(units)
                                  : icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
  if (options & kCaseInsensitive) folded.foldCase();
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normalized = nfd()->normalize(folded, status);
  return U_SUCCESS(status) ? normalized : folded;
}

// A text cut into code points, each folded on its own; any piece of the text
// that starts and ends on code points then folds to the matching stretch of
// `units` (up to the order of combining marks, which `marks` tells about).
struct Pieces {
  std::u16string units;
  std::vector<uint32_t> source;  // unit index of each code point in the text, then the text's length
  std::vector<uint32_t> offset;  // where each code point's fold starts in `units`, then its size
  std::vector<uint32_t> marks;   // code points before each one whose fold starts with a combining mark
  bool literal = true;           // every code point folds to itself and is no combining mark
};

Pieces foldPieces(const std::u16string &text, unsigned options) {
  Pieces pieces;
  pieces.units.reserve(text.size());
  pieces.source.reserve(text.size() + 1);
  pieces.offset.reserve(text.size() + 1);
  pieces.marks.reserve(text.size() + 1);
  uint32_t marks = 0;
  icu::UnicodeString scratch, decomposition;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    pieces.source.push_back(static_cast<uint32_t>(start));
    pieces.offset.push_back(static_cast<uint32_t>(pieces.units.size()));
    pieces.marks.push_back(marks);
    if (c < 0x80) {
      pieces.units.push_back(static_cast<char16_t>(c));
      continue;
    }
    scratch.remove();
    if (options & kWidthInsensitive)
      appendWidthFolded(c, scratch);
    else
      scratch.append(c);
    const size_t before = pieces.units.size();
    for (int32_t k = 0; k < scratch.length();) {
      const UChar32 d = scratch.char32At(k);
      k += U16_LENGTH(d);
      if (nfd()->getDecomposition(d, decomposition)) {
        pieces.units.append(reinterpret_cast<const char16_t *>(decomposition.getBuffer()), decomposition.length());
      } else {
        char16_t buffer[2];
        int32_t length = 0;
        U16_APPEND_UNSAFE(buffer, length, d);
        pieces.units.append(buffer, length);
      }
    }
    // A fold that starts with a combining mark may need reordering with the
    // marks before it.
    UChar32 head;
    U16_GET(pieces.units.data(), 0, before, pieces.units.size(), head);
    const bool mark = u_getCombiningClass(head) != 0;
    marks += mark;
    const bool same = pieces.units.size() - before == i - start &&
                      std::equal(text.begin() + start, text.begin() + i, pieces.units.begin() + before);
    if (mark || !same) pieces.literal = false;
  }
  pieces.source.push_back(static_cast<uint32_t>(text.size()));
  pieces.offset.push_back(static_cast<uint32_t>(pieces.units.size()));
  pieces.marks.push_back(marks);
  return pieces;
}

template <typename Found>
void forEachLiteral(const std::u16string &text, const std::u16string &search, size_t from, bool skipOverlaps,
                    Found &&found) {
  const std::u16string_view haystack(text);
  for (size_t at = haystack.find(search, from); at != std::u16string_view::npos;
       at = haystack.find(search, at + (skipOverlaps ? search.size() : 1))) {
    if (!found(at, at + search.size())) return;
  }
}

// Calls `found(start, end)` (UTF-16 units of the text) for every piece that
// starts at or after unit `from` and is equivalent to `search`, in order;
// stops when it returns false. With `skipOverlaps` a piece that starts inside
// the previous match is not tried.
template <typename Found>
void forEachEquivalent(const std::u16string &text, const std::u16string &search, unsigned options, size_t from,
                       bool skipOverlaps, Found &&found) {
  if (search.empty()) return;
  const Pieces pieces = foldPieces(text, options);
  const Pieces searchPieces = foldPieces(search, options);
  if (pieces.literal && searchPieces.literal) {
    forEachLiteral(text, search, from, skipOverlaps, found);
    return;
  }
  const icu::UnicodeString target = foldWhole(search, options);
  const size_t targetSize = static_cast<size_t>(target.length());
  const std::u16string_view wanted(reinterpret_cast<const char16_t *>(target.getBuffer()), targetSize);
  const size_t count = pieces.source.size() - 1;  // code points
  size_t a = std::lower_bound(pieces.source.begin(), pieces.source.end() - 1, static_cast<uint32_t>(from)) -
             pieces.source.begin();
  size_t b = a;
  for (; a < count; ++a) {
    // Fold lengths only grow, so at most one end fits each start.
    const size_t end = pieces.offset[a] + targetSize;
    if (b < a) b = a;
    while (b < count + 1 && pieces.offset[b] < end) ++b;
    if (b > count || pieces.offset[b] != end) continue;
    const std::u16string_view window(pieces.units.data() + pieces.offset[a], targetSize);
    bool equal = window == wanted;
    if (!equal && pieces.marks[b] != pieces.marks[a]) {
      // Combining marks may stand in another order than in the search.
      UErrorCode status = U_ZERO_ERROR;
      const icu::UnicodeString ordered = nfd()->normalize(
          icu::UnicodeString(reinterpret_cast<const UChar *>(window.data()), static_cast<int32_t>(targetSize)), status);
      equal = U_SUCCESS(status) && ordered == target;
    }
    if (!equal) continue;
    if (!found(pieces.source[a], pieces.source[b])) return;
    if (skipOverlaps) {
      while (a + 1 < b) ++a;
    }
  }
}

// -1, 0 or 1 as a sorts before, with or after b under the comparison options.
int compareUnicode(const std::u16string &a, const std::u16string &b, unsigned options) {
  const icu::UnicodeString fa = foldWhole(a, options), fb = foldWhole(b, options);
  // Code unit order, as the platform strings compare.
  const int8_t order = fa.compare(fb);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The shared order of isLessThan and isLessThanCaseInsensitive.
bool isLessThan(ZemText a, ZemText b, bool caseInsensitive) {
  if (!a || !b) return !a && b;
  const std::string_view va(a), vb(b);
  if (zem::text::isAscii(va) && zem::text::isAscii(vb)) {
    if (!caseInsensitive) return va < vb;
    return std::lexicographical_compare(va.begin(), va.end(), vb.begin(), vb.end(),
                                        [](char x, char y) { return asciiLower(x) < asciiLower(y); });
  }
  std::u16string ua, ub;
  if (!zem::text::decode(va, ua) || !zem::text::decode(vb, ub)) return false;
  return compareUnicode(ua, ub, kWidthInsensitive | (caseInsensitive ? unsigned{kCaseInsensitive} : 0u)) < 0;
}

// True when the well-formed UTF-8 text is in composed normal form and, for a
// width-insensitive search, holds nothing from the full-width and half-width
// blocks. Every piece of such a text is composed too, so a piece is
// equivalent to a search exactly when its bytes are the search's composed form.
bool isComposedUtf8(std::string_view bytes, unsigned options) {
  if (options & kWidthInsensitive) {
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
      const unsigned char b0 = bytes[i], b1 = bytes[i + 1], b2 = bytes[i + 2];
      if ((b0 == 0xe3 && b1 == 0x80 && b2 == 0x80) || (b0 == 0xef && b1 >= 0xbc && b1 <= 0xbf)) return false;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  const bool composed =
      nfc()->isNormalizedUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())), status);
  return U_SUCCESS(status) && composed;
}

// The UTF-8 of the well-formed text's composed form (width folded when asked).
std::string composedUtf8(std::string_view bytes, unsigned options) {
  std::u16string units;
  zem::text::decode(bytes, units);
  icu::UnicodeString folded = (options & kWidthInsensitive)
                                  ? widthFolded(units)
                                  : icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString composed = nfc()->normalize(folded, status);
  std::string out;
  (U_SUCCESS(status) ? composed : folded).toUTF8String(out);
  return out;
}

// The byte offset of UTF-16 unit `unit` of well-formed UTF-8 (the next
// character's when it falls inside a pair).
size_t byteOffsetOfUnit(std::string_view bytes, size_t unit) {
  size_t i = 0, units = 0;
  while (i < bytes.size() && units < unit) {
    const unsigned char lead = bytes[i];
    const size_t sequence = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    units += sequence == 4 ? 2 : 1;
    i += sequence;
  }
  return i;
}

// Every occurrence's 1-based position, from unit `from` on, in order.
template <typename Found>
void forEachOccurrence(ZemText text, ZemText search, size_t from, Found &&found) {
  const std::string_view haystack(text), needle(search);
  const bool asciiText = zem::text::isAscii(haystack);
  std::string composed;
  std::string_view target = needle;
  if (!asciiText || !zem::text::isAscii(needle)) {
    if (!zem::text::isWellFormed(haystack) || !zem::text::isWellFormed(needle)) return;
    if (!isComposedUtf8(haystack, kWidthInsensitive)) {
      std::u16string units, searchUnits;
      zem::text::decode(haystack, units);
      zem::text::decode(needle, searchUnits);
      forEachEquivalent(units, searchUnits, kWidthInsensitive, from, false,
                        [&](size_t start, size_t) { return found(start + 1); });
      return;
    }
    composed = composedUtf8(needle, kWidthInsensitive);
    target = composed;
  }
  // Byte for byte; positions are counted in units as the search moves on.
  size_t counted = 0;
  uint64_t units = 0;
  const size_t start = asciiText ? from : byteOffsetOfUnit(haystack, from);
  for (size_t at = haystack.find(target, start); at != std::string_view::npos; at = haystack.find(target, at + 1)) {
    if (asciiText) {
      units = at;
    } else {
      units += static_cast<uint64_t>(zem::text::utf16Length(haystack.substr(counted, at - counted)));
      counted = at;
    }
    if (!found(units + 1)) return;
  }
}

bool isAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// ---- Type functions -----------------------------------------------------------

extern "C" {

ZemText ZemText_make(const char *string) { return makeText(view(string)); }

ZemText ZemText_makeFromJson(json_object *json) {
  if (!json || json_object_get_type(json) != json_type_string) return nullptr;
  return ZemText_make(json_object_get_string(json));
}

json_object *ZemText_getJson(const ZemText text) { return text ? json_object_new_string(text) : nullptr; }

ZemText ZemText_makeFromString(const char *jsonText) {
  return zem::type::makeFromString(jsonText, ZemText_makeFromJson);
}

char *ZemText_getString(const ZemText text) { return zem::type::getString(text, ZemText_getJson); }

char *ZemText_getSummary(const ZemText text) {
  if (ZemText_isEmpty(text)) return strdup("<code>&#0;</code>");
  ZemText cut = ZemText_truncateWithEllipsis(text, 1024, 1);
  // A text that is not UTF-8 shows as empty, as every character operation
  // treats it.
  const std::string_view shown = zem::text::isWellFormed(cut) ? std::string_view(cut) : std::string_view();
  std::string escaped;
  escaped.reserve(shown.size() + 16);
  escaped.append("<code>");
  zem::type::appendHtmlText(escaped, shown);
  escaped.append("</code>");
  if (cut != text) {
    ZemRetain(cut);
    ZemRelease(cut);
  }
  return strdup(escaped.c_str());
}

void ZemText_retain(ZemText text) { ZemRetain(text); }

void ZemText_release(ZemText text) { ZemRelease(text); }

bool ZemText_areEqual(const ZemText a, const ZemText b) {
  if (!a || !b) return !a && !b;
  const std::string_view va(a), vb(b);
  if (zem::text::isAscii(va) && zem::text::isAscii(vb)) return va == vb;
  std::u16string ua, ub;
  if (!zem::text::decode(va, ua) || !zem::text::decode(vb, ub)) return false;
  if (ua == ub) return true;
  // Composed forms are unique: two different ones are not equivalent.
  if (isComposedUtf8(va, kWidthInsensitive) && isComposedUtf8(vb, kWidthInsensitive)) return false;
  return compareUnicode(ua, ub, kWidthInsensitive) == 0;
}

bool ZemText_isLessThan(const ZemText a, const ZemText b) { return isLessThan(a, b, false); }

bool ZemText_isLessThanCaseInsensitive(const ZemText a, const ZemText b) { return isLessThan(a, b, true); }

bool ZemText_isLessThanNumeric(const ZemText a, const ZemText b) {
  const double x = a ? ZemReal_makeFromString(a) : 0;
  const double y = b ? ZemReal_makeFromString(b) : 0;
  return x < y;
}

// ---- Making texts -------------------------------------------------------------

ZemText ZemText_makeWithMaxLength(const void *bytes, size_t size) {
  if (!bytes || size == 0) return emptyText();
  const char *start = static_cast<const char *>(bytes);
  const void *nul = std::memchr(start, '\0', size);
  return makeText(std::string_view(start, nul ? static_cast<const char *>(nul) - start : size));
}

ZemText ZemText_makeFromData(const unsigned char *bytes, uint64_t size) {
  if (!bytes || size == 0 || !ZemText_isValidUtf8(bytes, size)) return nullptr;
  return ZemText_makeWithMaxLength(bytes, size);
}

ZemText ZemText_makeFromUtf32(const uint32_t *values, uint64_t count) {
  if (!values) return emptyText();
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(values);
  std::u16string units;
  units.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    // Little-endian, whatever the host's order.
    const unsigned char *v = bytes + 4 * i;
    const uint32_t c = v[0] | (v[1] << 8) | (v[2] << 16) | (static_cast<uint32_t>(v[3]) << 24);
    if (c == 0) break;
    if (c > 0x10ffff || U_IS_SURROGATE(c)) return emptyText();
    char16_t buffer[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(buffer, length, c);
    units.append(buffer, length);
  }
  return makeText(std::u16string_view(units));
}

ZemText ZemText_makeFromMacRoman(const char *bytes) {
  if (!bytes) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UConverter *converter = ucnv_open("macintosh", &status);
  if (U_FAILURE(status)) return nullptr;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  const int32_t size = static_cast<int32_t>(std::strlen(bytes));
  std::u16string units(static_cast<size_t>(size) * 2 + 1, u'\0');  // MacRoman maps a byte to at most two units
  const int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar *>(units.data()),
                                       static_cast<int32_t>(units.size()), bytes, size, &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return nullptr;
  units.resize(static_cast<size_t>(length));
  return makeText(std::u16string_view(units));
}

char *ZemText_format(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  char *string = static_cast<char *>(std::malloc(length > 0 ? static_cast<size_t>(length) + 1 : 1));
  if (length > 0)
    std::vsnprintf(string, static_cast<size_t>(length) + 1, format, again);
  else
    string[0] = '\0';
  va_end(again);
  return string;
}

// ---- Measuring ----------------------------------------------------------------

uint64_t ZemText_length(const ZemText text) {
  if (!text) return 0;
  const int64_t length = zem::text::utf16Length(text);
  return length < 0 ? 0 : static_cast<uint64_t>(length);
}

uint64_t ZemText_byteCount(const ZemText text) { return text ? std::strlen(text) : 0; }

bool ZemText_isEmpty(const ZemText text) { return !text || !*text; }

// ---- Cutting, joining and editing ---------------------------------------------

ZemText ZemText_substring(const ZemText text, int32_t startIndex, int32_t length) {
  if (!text) return emptyText();
  Units units(text);
  const int64_t n = static_cast<int64_t>(units.size());
  int64_t start = startIndex, count = length;
  if (start > n) return emptyText();
  if (start < 1) {
    count -= 1 - start;
    start = 1;
  }
  if (count < 0) return emptyText();
  if (count > n - start + 1) count = n - start + 1;
  Joiner joined;
  joined.add(units, static_cast<size_t>(start - 1), static_cast<size_t>(start - 1 + count));
  return joined.make();
}

ZemText ZemText_truncateWithEllipsis(const ZemText text, int32_t maxLength, int32_t ellipsisPosition) {
  if (!text) return emptyText();
  // Unsigned comparison with the sign-extended maximum: a negative maximum
  // keeps every text whole.
  const uint64_t length = ZemText_length(text);
  if (length <= static_cast<uint64_t>(static_cast<int64_t>(maxLength))) return text;
  // Only the kept end of the text is decoded: a summary of a long text costs
  // little more than measuring it.
  const std::string_view bytes(text);
  const size_t keep = static_cast<size_t>(maxLength);
  std::u16string cut;
  if (ellipsisPosition == 0) {
    cut.push_back(u'\u2026');
    const size_t skip = static_cast<size_t>(length) - keep;
    const size_t from = byteOffsetOfUnit(bytes, skip);
    // A first kept unit that is the second half of a pair stands alone.
    if (zem::text::utf16Length(bytes.substr(0, from)) > static_cast<int64_t>(skip)) cut.push_back(u'\xdc00');
    std::u16string tail;
    zem::text::decode(bytes.substr(from), tail);
    cut.append(tail);
  } else {
    // The bytes of the first `keep` units, or one unit more when the last
    // kept unit is the first half of a pair.
    zem::text::decode(bytes.substr(0, byteOffsetOfUnit(bytes, keep)), cut);
    cut.resize(keep);
    cut.push_back(u'\u2026');
  }
  return makeText(std::u16string_view(cut));
}

ZemText ZemText_append(const ZemText *texts, uint64_t count) {
  // Joining well-formed UTF-8 bytes joins their characters.
  std::string joined;
  for (uint64_t i = 0; texts && i < count; ++i)
    if (texts[i] && zem::text::isWellFormed(texts[i])) joined.append(texts[i]);
  return makeText(std::string_view(joined));
}

ZemText ZemText_insert(const ZemText text, int32_t position, const ZemText insertion) {
  if (!insertion) return text;
  if (!text) return insertion;
  Units units(text), inserted(insertion);
  const int64_t n = static_cast<int64_t>(units.size());
  Joiner joined;
  if (position > n) {
    joined.add(units);
    joined.add(inserted);
  } else if (position <= 1) {
    joined.add(inserted);
    joined.add(units);
  } else {
    const size_t at = static_cast<size_t>(position - 1);
    joined.add(units, 0, at);
    joined.add(inserted);
    joined.add(units, at, units.size());
  }
  return joined.make();
}

ZemText ZemText_removeAt(const ZemText text, int32_t startIndex, int32_t count) {
  int64_t start = startIndex, remove = count;
  if (start < 1) {
    remove -= 1 - start;
    start = 1;
  }
  if (!text) return emptyText();
  Units units(text);
  const int64_t n = static_cast<int64_t>(units.size());
  if (start > n || remove < 1) return ZemText_make(text);
  Joiner joined;
  joined.add(units, 0, static_cast<size_t>(start - 1));
  if (remove <= n - start) joined.add(units, static_cast<size_t>(start - 1 + remove), units.size());
  return joined.make();
}

ZemText ZemText_replace(const ZemText text, const ZemText search, const ZemText replacement) {
  if (!text) return nullptr;
  if (!search) return text;
  const std::string_view haystack(text), needle(search), with = view(replacement);
  if (!zem::text::isWellFormed(needle) || !zem::text::isWellFormed(with)) return text;
  if (!zem::text::isWellFormed(haystack)) return emptyText();
  if (needle.empty()) return ZemText_make(text);
  // Canonical equivalence decides, character width does not.
  std::string composed;
  std::string_view target = needle;
  if (!zem::text::isAscii(haystack) || !zem::text::isAscii(needle)) {
    if (!isComposedUtf8(haystack, 0)) {
      std::u16string units, searchUnits, withUnits;
      zem::text::decode(haystack, units);
      zem::text::decode(needle, searchUnits);
      zem::text::decode(with, withUnits);
      std::u16string result;
      size_t done = 0;
      forEachEquivalent(units, searchUnits, 0, 0, true, [&](size_t start, size_t end) {
        result.append(units, done, start - done).append(withUnits);
        done = end;
        return true;
      });
      result.append(units, done, std::u16string::npos);
      return makeText(std::u16string_view(result));
    }
    composed = composedUtf8(needle, 0);
    target = composed;
  }
  std::string result;
  size_t done = 0;
  for (size_t at = haystack.find(target); at != std::string_view::npos; at = haystack.find(target, done)) {
    result.append(haystack.substr(done, at - done)).append(with);
    done = at + target.size();
  }
  result.append(haystack.substr(done));
  return makeText(std::string_view(result));
}

ZemText ZemText_trim(const ZemText text) {
  if (!text) return nullptr;
  const std::string_view bytes(text);
  size_t first = 0;
  while (first < bytes.size() && isAsciiSpace(static_cast<unsigned char>(bytes[first]))) ++first;
  if (first == bytes.size()) return emptyText();
  size_t last = bytes.size();
  while (last > first + 1 && isAsciiSpace(static_cast<unsigned char>(bytes[last - 1]))) --last;
  return ZemText_makeWithMaxLength(bytes.data() + first, last - first);
}

ZemText *ZemText_split(const ZemText text, const ZemText separator, bool includeEmptyParts, uint64_t *partCount) {
  if (!text || !separator) return nullptr;
  const std::string_view bytes(text), sep(separator);
  if (!zem::text::isWellFormed(bytes) || !zem::text::isWellFormed(sep)) return nullptr;
  std::vector<ZemText> parts;
  if (sep.empty()) {
    Units units(text);
    const size_t n = units.size();
    parts.reserve(n);
    if (units.ascii()) {
      for (size_t i = 0; i < n; ++i) parts.push_back(makeText(bytes.substr(i, 1)));
    } else {
      const std::u16string &all = units.units();
      for (size_t i = 0; i < n; ++i) parts.push_back(makeText(std::u16string_view(all).substr(i, 1)));
    }
  } else {
    // Well-formed UTF-8 matches byte for byte exactly where its UTF-16 form
    // matches unit for unit, so the bytes are split without decoding.
    const size_t length = bytes.size();
    bool endsWithSeparator = false;
    for (size_t i = 0; i < length;) {
      size_t next = bytes.find(sep, i);
      if (next == std::string_view::npos) next = length;
      if (i < next || includeEmptyParts) parts.push_back(makeText(bytes.substr(i, next - i)));
      endsWithSeparator = next < length && next + sep.size() == length;
      i = next + sep.size();
    }
    if (includeEmptyParts && length > 0 && endsWithSeparator) parts.push_back(emptyText());
  }
  ZemText *array = static_cast<ZemText *>(std::malloc(std::max<size_t>(parts.size(), 1) * sizeof(ZemText)));
  std::copy(parts.begin(), parts.end(), array);
  if (partCount) *partCount = parts.size();
  return array;
}

// ---- Finding and comparing ----------------------------------------------------

uint64_t ZemText_findFirstOccurrence(const ZemText text, const ZemText search, uint64_t startIndex) {
  if (ZemText_isEmpty(search)) return 1;
  if (!text) return 0;
  uint64_t position = 0;
  forEachOccurrence(text, search, startIndex > 1 ? startIndex - 1 : 0, [&](uint64_t at) {
    position = at;
    return false;
  });
  return position;
}

uint64_t ZemText_findLastOccurrence(const ZemText text, const ZemText search) {
  if (ZemText_isEmpty(search)) return ZemText_length(text) + 1;
  if (!text) return 0;
  uint64_t position = 0;
  forEachOccurrence(text, search, 0, [&](uint64_t at) {
    position = at;
    return true;
  });
  return position;
}

ZemList_ZemInteger ZemText_findOccurrences(const ZemText text, const ZemText search) {
  // Text that is not UTF-8 has no characters, like the empty text.
  const uint64_t n = ZemText_length(text), m = ZemText_length(search);
  if (n == 0 || m == 0) return nullptr;
  std::vector<uint64_t> positions;
  forEachOccurrence(text, search, 0, [&](uint64_t at) {
    positions.push_back(at);
    return true;
  });
  // A text shorter than the search can hold it only as an equivalent piece.
  if (positions.empty() && n < m) return nullptr;
  ZemList_ZemInteger list = ZemListCreate_ZemInteger();
  for (uint64_t at : positions) ZemListAppendValue_ZemInteger(list, static_cast<int64_t>(at));
  return list;
}

bool ZemText_compare(const ZemText a, const ZemText b, ZemTextComparison comparison) {
  ZemText first = a, second = b;
  if (!comparison.isCaseSensitive) {
    first = ZemText_changeCase(a, ZemTextCase_LowercaseAll);
    second = ZemText_changeCase(b, ZemTextCase_LowercaseAll);
    ZemRetain(first);
    ZemRetain(second);
  }
  bool result = false;
  switch (comparison.type) {
    case ZemTextComparison_Equals:
      result = ZemText_areEqual(first, second);
      break;
    case ZemTextComparison_Contains:
      result = ZemText_findFirstOccurrence(first, second, 1) != 0;
      break;
    case ZemTextComparison_BeginsWith:
    case ZemTextComparison_EndsWith: {
      const uint64_t m = ZemText_length(second);
      if (m == 0) {
        result = true;
        break;
      }
      const int64_t start =
          comparison.type == ZemTextComparison_BeginsWith ? 1 : static_cast<int64_t>(ZemText_length(first)) - m + 1;
      ZemText piece = ZemText_substring(first, static_cast<int32_t>(std::max<int64_t>(start, INT32_MIN)),
                                        static_cast<int32_t>(std::min<uint64_t>(m, INT32_MAX)));
      ZemRetain(piece);
      result = ZemText_areEqual(piece, second);
      ZemRelease(piece);
      break;
    }
  }
  if (!comparison.isCaseSensitive) {
    ZemRelease(first);
    ZemRelease(second);
  }
  return result;
}

// ---- Conversions out ----------------------------------------------------------

uint32_t *ZemText_getUtf32Values(const ZemText text, size_t *count) {
  if (count) *count = 0;
  if (ZemText_isEmpty(text)) return nullptr;
  std::u16string units;
  if (!zem::text::decode(text, units)) return nullptr;
  uint32_t *values = static_cast<uint32_t *>(std::malloc(units.size() * sizeof(uint32_t)));
  size_t n = 0;
  for (size_t i = 0; i < units.size();) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    values[n++] = static_cast<uint32_t>(c);
  }
  if (count) *count = n;
  return values;
}

}  // extern "C"
