/*
 * Scans UTF-8 text for emoji by decoding code points and checking them against two range tables.
 * emoji_find walks the text from a byte offset and asks emoji_element_length at each position;
 * where that gives 0 it skips one character, otherwise it extends the match across zero-width
 * joiners. All reading goes through emoji_utf8_decode, which reports a broken form as U+FFFD with
 * length 1, so bad bytes match nothing and the scan continues after them. No state is kept between
 * calls, and offsets and lengths count bytes, not characters.
 */
#include "launcher/emoji/emoji_text.h"

#include <iterator>

namespace corvantel {
namespace {

constexpr std::uint32_t kVariationSelector = 0xFE0F;
constexpr std::uint32_t kKeycap = 0x20E3;
constexpr std::uint32_t kJoiner = 0x200D;
// Doubles as the decoder's error value. A real U+FFFD takes three bytes in UTF-8, so a length of 1
// is what tells an error from the written character.
constexpr std::uint32_t kReplacement = 0xFFFD;

// Emoji shown as pictures by default.
constexpr CodePointRange kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Emoji that are text by default and pictures only with U+FE0F.
constexpr CodePointRange kTextStyle[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122}, {0x2139, 0x2139},
    {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},   {0x23ED, 0x23EF}, {0x23F1, 0x23F2},
    {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},   {0x25B6, 0x25B6},   {0x25C0, 0x25C0}, {0x25FB, 0x25FC},
    {0x2600, 0x2604},   {0x260E, 0x260E},   {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D}, {0x2620, 0x2620},
    {0x2622, 0x2623},   {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668}, {0x267B, 0x267B},
    {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},   {0x269B, 0x269C}, {0x26A0, 0x26A0},
    {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},   {0x26CF, 0x26CF},   {0x26D1, 0x26D1}, {0x26D3, 0x26D3},
    {0x26E9, 0x26E9},   {0x26EB, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704}, {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716}, {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764}, {0x27A1, 0x27A1},
    {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},   {0x3297, 0x3297}, {0x3299, 0x3299},
    {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

// Linear scan with both ends inclusive, so a single code point is written as a range with equal
// ends and the order of the table does not affect the result.
bool in_ranges(const CodePointRange* ranges, std::size_t count, std::uint32_t cp) {
    for (std::size_t i = 0; i < count; ++i) {
        if (cp >= ranges[i].first && cp <= ranges[i].last) return true;
    }
    return false;
}

bool is_regional_indicator(std::uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool is_skin_tone(std::uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
bool is_tag(std::uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }
bool is_continuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// A decoded code point, or nothing at the end of the text.
struct Next {
    bool present;
    std::uint32_t value;
    std::size_t length;
};
// `available` is the size of the whole buffer, not what is left after `at`. Broken bytes still
// count as present, with U+FFFD as the value, so callers must test the value as well as `present`.
Next peek(const unsigned char* bytes, std::size_t available, std::size_t at) {
    if (at >= available) return {false, 0, 0};
    const Utf8CodePoint cp = emoji_utf8_decode(bytes + at, available - at);
    return {true, cp.value, static_cast<std::size_t>(cp.length)};
}

// Bytes of one UTF-8 character for skipping: a whole form, else 1.
std::size_t character_step(const unsigned char* bytes, std::size_t available) {
    // Reads the first byte unchecked, so `available` must be at least 1; the loop condition in
    // emoji_find ensures that.
    const unsigned char b = bytes[0];
    std::size_t need = b >= 0xC0 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF7 ? 4 : 1;
    if (need > available) return 1;
    for (std::size_t i = 1; i < need; ++i) {
        // A lead byte without its continuation bytes is stepped over alone, so a valid character
        // right behind it is still examined.
        if (!is_continuation(bytes[i])) return 1;
    }
    return need;
}

}  // namespace

Utf8CodePoint emoji_utf8_decode(const unsigned char* bytes, std::size_t available) {
    if (available == 0) return {kReplacement, 1};
    const unsigned char b = bytes[0];
    if (b < 0x80) return {b, 1};
    int need = 0;
    std::uint32_t value = 0;
    if (b >= 0xC0 && b <= 0xDF) {
        need = 2;
        // The lead byte gives the top bits and each continuation byte adds six more. For E2 8C 9A
        // the value goes from 0x2 to 0x8C to 0x231A, with length 3.
        value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        value = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF7) {
        need = 4;
        value = b & 0x07;
    } else {
        return {kReplacement, 1};
    }
    // Checked before the loop so that a character cut off at the end of the buffer is not read
    // past it.
    if (available < static_cast<std::size_t>(need)) return {kReplacement, 1};
    for (int i = 1; i < need; ++i) {
        if (!is_continuation(bytes[i])) return {kReplacement, 1};
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    return {value, need};
}

std::size_t emoji_element_length(const unsigned char* bytes, std::size_t available) {
    const Next first = peek(bytes, available, 0);
    if (!first.present) return 0;
    // A replacement character that was not written as one is an invalid form.
    if (first.value == kReplacement && first.length == 1) return 0;
    const std::uint32_t cp = first.value;
    std::size_t at = first.length;
    // Two indicators form one 8-byte element, and a single one counts as a 4-byte element. A third
    // in a row is left for the next element, so runs are paired from the left.
    if (is_regional_indicator(cp)) {
        const Next second = peek(bytes, available, at);
        return second.present && is_regional_indicator(second.value) ? at + second.length : at;
    }
    // Plain digits, # and * are emoji only when U+20E3 closes them, with or without U+FE0F
    // between. The digit 1 with both marks gives 1 + 3 + 3 = 7 bytes; the digit alone gives 0.
    if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) {
        Next next = peek(bytes, available, at);
        if (next.present && next.value == kVariationSelector) {
            at += next.length;
            next = peek(bytes, available, at);
        }
        return next.present && next.value == kKeycap ? at + next.length : 0;
    }
    if (in_ranges(kPresentation, std::size(kPresentation), cp)) {
        Next next = peek(bytes, available, at);
        if (next.present && next.value == kVariationSelector) {
            at += next.length;
            next = peek(bytes, available, at);
        }
        // The skin tones themselves lie inside the 0x1F300 to 0x1F64F range, so a lone tone is an
        // element. The second test keeps two tones in a row from merging into one.
        if (next.present && is_skin_tone(next.value) && !is_skin_tone(cp)) {
            at += next.length;
            next = peek(bytes, available, at);
        }
        if (next.present && is_tag(next.value)) {
            // The run is measured apart from `at`, because tags belong to the element only when
            // 0xE007F closes them. Without that end mark the element stops before the first tag.
            std::size_t run = at;
            while (next.present && is_tag(next.value)) {
                run += next.length;
                next = peek(bytes, available, run);
            }
            if (next.present && next.value == 0xE007F) at = run + next.length;
        }
        return at;
    }
    if (in_ranges(kTextStyle, std::size(kTextStyle), cp)) {
        Next next = peek(bytes, available, at);
        // Without the selector these stay text: U+2764 alone gives 0, and followed by U+FE0F it
        // gives 3 + 3 = 6 bytes.
        if (!next.present || next.value != kVariationSelector) return 0;
        at += next.length;
        next = peek(bytes, available, at);
        if (next.present && is_skin_tone(next.value)) at += next.length;
        return at;
    }
    return 0;
}

// The outputs are written only when 1 is returned. To go on searching, pass the end of the last
// match as `start`; a `start` at or past `length` simply finds nothing.
int emoji_find(const char* text, std::size_t length, std::size_t start, std::size_t* out_start,
               std::size_t* out_length) {
    if (text == nullptr || out_start == nullptr || out_length == nullptr) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t at = start;
    while (at < length) {
        const std::size_t element = emoji_element_length(bytes + at, length - at);
        if (element == 0) {
            at += character_step(bytes + at, length - at);
            continue;
        }
        std::size_t end = at + element;
        for (;;) {
            // This peek uses offsets from the start of the text, unlike the element calls, which
            // get a shifted pointer and the remaining length.
            const Next joiner = peek(bytes, length, end);
            if (!joiner.present || joiner.value != kJoiner) break;
            const std::size_t after = end + joiner.length;
            const std::size_t joined = after < length ? emoji_element_length(bytes + after, length - after) : 0;
            // A joiner with no emoji behind it stays outside the match. Two 4-byte emoji with a
            // joiner between them give 4 + 3 + 4 = 11 bytes.
            if (joined == 0) break;
            end = after + joined;
        }
        *out_start = at;
        *out_length = end - at;
        return 1;
    }
    return 0;
}

// The ranges point at static tables, so they stay valid for the whole run and must not be freed.
CodePointRanges emoji_presentation_ranges() { return {kPresentation, std::size(kPresentation)}; }
CodePointRanges emoji_text_ranges() { return {kTextStyle, std::size(kTextStyle)}; }

// Returns the caller's own pointer, not a copy, unless it is null.
const char* ui_text(const char* text) { return text ? text : ""; }
const char* ui_language() { return "en"; }

}  // namespace corvantel
