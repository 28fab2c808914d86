#pragma once
// Internal to the text module: UTF-8 decoding and encoding shared by its
// source files. Nothing outside type/text*.cc includes this.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "type/text.h"

namespace zem::text {

// True when no byte of the range has its top bit set.
bool isAscii(std::string_view bytes);

// Strict decoding of well-formed UTF-8 into UTF-16 units: false (and `units`
// unspecified) for anything ill-formed, an incomplete final sequence included.
bool decode(std::string_view bytes, std::u16string &units);

// The UTF-16 length of well-formed UTF-8, or -1 for anything else.
int64_t utf16Length(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (complete sequences only).
bool isWellFormed(std::string_view bytes);

// Appends the UTF-8 form of the units; an unpaired surrogate becomes U+FFFD.
void encode(std::u16string_view units, std::string &out);

// A new registered text holding exactly these bytes.
ZemText makeText(std::string_view bytes);
// A new registered text holding the UTF-8 form of the units.
ZemText makeText(std::u16string_view units);

inline std::string_view view(ZemText text) { return text ? std::string_view(text) : std::string_view(); }

}  // namespace zem::text
