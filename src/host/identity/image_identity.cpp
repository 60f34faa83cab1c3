/*
 * Reads an image file whole, hashes it and decides whether it is accepted, accepted with a
 * warning, or refused. load_checked_image hands a fresh result to check_image, which reads through
 * read_whole_file, tests the size and then the digests, filling the result as it goes. The first
 * refusal ends the check, so later fields keep their defaults. A digest mismatch refuses the image
 * under strict; otherwise ok is set together with warning.
 */
#include "host/identity/image_identity.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>

#include "gba/digest/crc32.h"
#include "gba/digest/sha1.h"
#include "platform/file_io.h"

namespace corvantel {
namespace {

std::string hex32(std::uint32_t value) {
    // Eight digits and the closing NUL: 0x1A2B becomes "00001A2B".
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The cast matters because tolower is undefined for negative values other than EOF, which a plain
// char above 0x7F can be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Compared as text: a value of the wrong length never matches.
bool sha1_matches(const char* expected, const std::string& actual) {
    // No expected digest counts as a match, which leaves the decision to the CRC-32.
    if (expected == nullptr || *expected == '\0') return true;
    if (std::strlen(expected) != actual.size()) return false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (lower(expected[i]) != lower(actual[i])) return false;
    }
    return true;
}

std::string mismatch_message(const std::string& label, const ImagePickerSpec& spec, const ImageLoadResult& result) {
    std::string text = label + " hash mismatch:\n  SHA-1 got " + result.sha1;
    if (spec.expected_sha1 != nullptr && *spec.expected_sha1 != '\0') {
        text += "\n        expected ";
        text += spec.expected_sha1;
    }
    text += "\n  CRC32 got " + hex32(result.crc32);
    if (spec.expected_crc32 != 0) text += "\n        expected " + hex32(spec.expected_crc32);
    return text;
}

void check_image(const std::string& path, const ImagePickerSpec& spec, ImageLoadResult& result) {
    const std::string label = spec.label ? spec.label : "";
    std::string read_error;
    std::uint64_t file_size = 0;
    // A file of the wrong size is refused by its size alone, never read.
    const std::uint64_t limit = spec.expected_size != 0  ? spec.expected_size
                                : spec.largest_size != 0 ? spec.largest_size
                                                         : kLargestImageFile;
    result.bytes = read_whole_file(path, &read_error, limit, &file_size);
    if (!read_error.empty()) {
        // With an expected size the limit equals it, so a longer file stops here and a shorter one
        // at the size test below. For 16384 expected bytes, 16385 ends here and 16383 there, with
        // the same wording.
        if (spec.expected_size != 0 && file_size > spec.expected_size)
            result.error = label + " size mismatch: got " + std::to_string(file_size) + " bytes, expected " +
                           std::to_string(spec.expected_size) + " bytes.";
        else result.error = read_error;
        return;
    }
    if (result.bytes.empty()) {
        result.error = "read failed: " + path;
        return;
    }
    const std::uint64_t size = result.bytes.size();
    if (spec.expected_size != 0 && spec.expected_size != size) {
        result.error = label + " size mismatch: got " + std::to_string(size) + " bytes, expected " +
                       std::to_string(spec.expected_size) + " bytes.";
        return;
    }
    result.sha1 = gba::sha1_hex(gba::sha1(result.bytes.data(), result.bytes.size()));
    result.crc32 = gba::crc32(result.bytes.data(), result.bytes.size());
    // A digest absent from the spec passes by itself; with neither given, an image that got this
    // far is accepted without a warning.
    const bool matches = sha1_matches(spec.expected_sha1, result.sha1) &&
                         (spec.expected_crc32 == 0 || spec.expected_crc32 == result.crc32);
    if (matches) {
        result.ok = true;
        return;
    }
    const std::string message = mismatch_message(label, spec, result);
    if (spec.strict) {
        result.error = message;
        return;
    }
    // The bytes stay in the result and ok is set, so warning is the caller's only sign of the
    // mismatch.
    result.warning =
        message + "\n\nThis is not the recompiled-against image. Behavior is undefined; proceeding anyway.";
    result.ok = true;
}

}  // namespace

std::vector<std::uint8_t> read_whole_file(const std::string& path, std::string* error, std::uint64_t max_size,
                                          std::uint64_t* size) {
    std::vector<std::uint8_t> bytes;
    platform::ReadReport report;
    const platform::ReadStatus status = platform::read_file(path, bytes, max_size, &report);
    // Set before the status is looked at, because check_image needs the size of a refused file for
    // its message.
    if (size) *size = report.size;
    std::string text;
    switch (status) {
        // Success leaves error untouched, so a caller that tests the text must pass in an empty
        // string.
        case platform::ReadStatus::ok: return bytes;
        case platform::ReadStatus::open_failed: text = "open failed: " + path + ": " + report.reason; break;
        case platform::ReadStatus::size_failed: text = "ftell failed: " + path + ": " + report.reason; break;
        case platform::ReadStatus::too_large:
            text = "file too large: " + path + " (" + std::to_string(report.size) + " bytes, at most " +
                   std::to_string(max_size) + ")";
            break;
        case platform::ReadStatus::short_read: text = "short read: " + path + ": " + report.reason; break;
    }
    // Drops whatever a failed read left behind, so that a partial file cannot pass for a whole
    // one.
    bytes.clear();
    if (error) *error = text;
    return bytes;
}

ImageLoadResult load_checked_image(const std::string& path, const ImagePickerSpec& spec) {
    ImageLoadResult result;
    result.path = path;
    try {
        check_image(path, spec, result);
    } catch (const std::exception&) {
        // Only memory can run out here; the image is refused, not the session.
        const std::string reason = "short read: " + path;
        // The exception may come after bytes or a digest were filled in; starting over leaves ok
        // false and only path and error set.
        result = ImageLoadResult{};
        result.path = path;
        result.error = reason;
    }
    return result;
}

}  // namespace corvantel
