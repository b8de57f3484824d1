// UTF-16LE text, as Windows files hold it, to and from the UTF-8 the rest of
// the program uses. Unpaired surrogates and malformed UTF-8 become U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamblor {

// Appends one code point (at most U+10FFFF) as UTF-8.
void AppendUtf8(std::string& out, uint32_t codePoint);

// `units` UTF-16LE code units from `data` (2 bytes each, no byte-order mark) as
// UTF-8; with `stopAtNul` the text ends at the first NUL unit.
std::string Utf16LeToUtf8(const uint8_t* data, size_t units, bool stopAtNul = false);

// Appends one code point as one or two UTF-16LE code units.
void AppendUtf16Le(std::vector<uint8_t>& out, uint32_t codePoint);

// Appends UTF-8 text as UTF-16LE (without a byte-order mark).
void AppendUtf8AsUtf16Le(std::vector<uint8_t>& out, std::string_view text);

}  // namespace tamblor
