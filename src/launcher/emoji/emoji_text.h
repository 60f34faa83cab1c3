#pragma once
// Finding emoji sequences in UTF-8 text: presentation emoji, text emoji
// followed by U+FE0F, keycaps, regional-indicator pairs, skin tones, tag
// runs and zero-width-joiner sequences.
#include <cstddef>
#include <cstdint>

namespace corvantel {

// One code point and its byte length; U+FFFD and 1 for anything that is not
// a whole 1..4-byte form (overlong forms and surrogates are let through).
struct Utf8CodePoint {
    std::uint32_t value;
    int length;
};
Utf8CodePoint emoji_utf8_decode(const unsigned char* bytes, std::size_t available);

// Byte length of one emoji element at `bytes`, or 0.
std::size_t emoji_element_length(const unsigned char* bytes, std::size_t available);

// 1 with the byte offset and length of the first emoji sequence at or after
// `start`; 0 when there is none or an argument is null.
int emoji_find(const char* text, std::size_t length, std::size_t start, std::size_t* out_start,
               std::size_t* out_length);

// The two lists the finder knows, as inclusive ranges.
struct CodePointRange {
    std::uint32_t first;
    std::uint32_t last;
};
struct CodePointRanges {
    const CodePointRange* ranges;
    std::size_t count;
};
CodePointRanges emoji_presentation_ranges();
CodePointRanges emoji_text_ranges();

const char* ui_text(const char* text);
// Always "en".
const char* ui_language();

}  // namespace corvantel
