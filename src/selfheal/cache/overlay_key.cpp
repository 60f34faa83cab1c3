/*
 * Turns a key record into a few lines of text and back, keeps that text in a file beside a cached
 * library, and scans generated overlay source for the addresses it can resume at or dispatch to.
 * Writing goes from record to text to temporary file to rename; reading goes through a privacy
 * check, a size-limited read and a strict parse. The source scans are plain text searches, so they
 * depend on the exact spelling of the emitted code. Their lists come back sorted and without
 * duplicates, the form the parser demands of resume points.
 */
#include "selfheal/cache/overlay_key.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/file_io.h"
#include "platform/private_files.h"
#include "platform/process_info.h"
#include "selfheal/cache/selfheal_cache.h"

namespace selfheal {
namespace {

// The parser compares the whole first line with this, so a key with any other header is refused.
constexpr const char kHeader[] = "quenlo overlay key 1";
// Far above any function's resume points; a larger file is no key.
constexpr std::uint64_t kMaxKeyBytes = 1u << 20;

// Exactly eight digits keep the value within 32 bits, and the digit test shuts out the signs,
// spaces and "0x" that strtoul would accept. On failure `out` is left as it was.
bool read_hex32(const std::string& word, std::uint32_t& out) {
    if (word.size() != 8) return false;
    for (const char c : word)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    out = static_cast<std::uint32_t>(std::strtoul(word.c_str(), nullptr, 16));
    return true;
}

// Whether the text assigns the constant `pc` to anything but R15.
bool takes_as_value(const std::string& source, std::uint32_t pc) {
    char literal[24];
    std::snprintf(literal, sizeof literal, " = 0x%08Xu;", static_cast<unsigned>(pc));
    // A match starts at the space before "=", so the five characters before it end the assigned
    // name. For 0x08000134, "R[15] = 0x08000134u;" is passed over, while "R[14] = 0x08000134u;"
    // answers true.
    for (std::size_t at = source.find(literal); at != std::string::npos; at = source.find(literal, at + 1))
        if (at < 5 || source.compare(at - 5, 5, "R[15]") != 0) return true;
    return false;
}

}  // namespace

// A path without the library suffix keeps its whole name and gains ".key".
std::string overlay_key_path(const std::string& library_path) {
    const std::string suffix = kOverlayLibrarySuffix;
    const bool has = library_path.size() >= suffix.size() &&
                     library_path.compare(library_path.size() - suffix.size(), suffix.size(), suffix) == 0;
    return (has ? library_path.substr(0, library_path.size() - suffix.size()) : library_path) + ".key";
}

std::string overlay_key_text(const OverlayKey& key) {
    char line[96];
    std::string text = std::string(kHeader) + "\n";
    // At most 73 characters even with a 20-digit size, so it fits the buffer. It ends at "resume"
    // without a newline because the points follow on that line.
    std::snprintf(line, sizeof line, "image %" PRIu64 " %08X\njt %d\nend %08X\ncrc %08X\nresume", key.image_size,
                  static_cast<unsigned>(key.image_crc), key.jump_tables ? 1 : 0, static_cast<unsigned>(key.end),
                  static_cast<unsigned>(key.crc));
    text += line;
    for (const std::uint32_t p : key.resume_points) {
        std::snprintf(line, sizeof line, " %08X", static_cast<unsigned>(p));
        text += line;
    }
    text += "\n";
    return text;
}

// Fills a local record and hands it over at the end, so a refused text leaves `out` unchanged.
bool parse_overlay_key(const std::string& text, OverlayKey& out) {
    std::istringstream in(text);
    std::string header, word, size_word, crc_word, jt, end_word, body_crc;
    if (!std::getline(in, header) || header != kHeader) return false;
    OverlayKey key;
    // Nineteen digits reach at most 9999999999999999999, below 2^64, so strtoull cannot overflow.
    if (!(in >> word >> size_word >> crc_word) || word != "image" || size_word.empty() ||
        size_word.find_first_not_of("0123456789") != std::string::npos || size_word.size() > 19 ||
        !read_hex32(crc_word, key.image_crc))
        return false;
    key.image_size = std::strtoull(size_word.c_str(), nullptr, 10);
    if (!(in >> word >> jt) || word != "jt" || (jt != "0" && jt != "1")) return false;
    key.jump_tables = jt == "1";
    if (!(in >> word >> end_word) || word != "end" || !read_hex32(end_word, key.end)) return false;
    if (!(in >> word >> body_crc) || word != "crc" || !read_hex32(body_crc, key.crc)) return false;
    if (!(in >> word) || word != "resume") return false;
    std::string rest;
    // The points must stand on the same line as "resume"; an empty list is valid.
    std::getline(in, rest);
    std::istringstream points(rest);
    for (std::string p; points >> p;) {
        std::uint32_t v = 0;
        if (!read_hex32(p, v)) return false;
        // Ascending and unique, as written.
        if (!key.resume_points.empty() && v <= key.resume_points.back()) return false;
        key.resume_points.push_back(v);
    }
    // Any further word after that line makes the whole key invalid.
    if (in >> word) return false;
    out = std::move(key);
    return true;
}

bool read_overlay_key(const std::string& path, OverlayKey& out) {
    std::string why;
    if (!corvantel::platform::check_private_file(path, why)) return false;
    std::vector<std::uint8_t> bytes;
    if (corvantel::platform::read_file(path, bytes, kMaxKeyBytes) != corvantel::platform::ReadStatus::ok) return false;
    return parse_overlay_key(std::string(bytes.begin(), bytes.end()), out);
}

bool write_overlay_key(const std::string& path, const OverlayKey& key) {
    // Process id plus counter give each write its own temporary name, so threads or processes
    // writing the same key do not share a file.
    static std::atomic<std::uint64_t> counter{0};
    const std::string temp =
        path + "." + std::to_string(corvantel::platform::process_id()) + "." + std::to_string(counter++) + ".tmp";
    const std::string text = overlay_key_text(key);
    if (corvantel::platform::write_new_file_synced(temp, text.data(), text.size(), 0600) !=
        corvantel::platform::WriteStatus::ok) {
        corvantel::platform::remove_file(temp);
        return false;
    }
    // The final name is touched only after the whole text was written, so a failed write leaves an
    // earlier key in place.
    if (!corvantel::platform::rename_file(temp, path)) {
        corvantel::platform::remove_file(temp);
        return false;
    }
    return true;
}

std::vector<std::uint32_t> overlay_resume_points(const std::string& source) {
    std::vector<std::uint32_t> points;
    const std::size_t start = source.find("switch (_resume) {");
    if (start == std::string::npos) return points;
    const std::size_t stop = source.find("default: break;", start);
    if (stop == std::string::npos) return points;
    static constexpr char kCase[] = "case 0x";
    // When no case is left, find gives npos, which is above `stop` and ends the loop too.
    for (std::size_t at = source.find(kCase, start); at < stop; at = source.find(kCase, at + 1)) {
        std::uint32_t v = 0;
        if (read_hex32(source.substr(at + sizeof kCase - 1, 8), v)) points.push_back(v);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    return points;
}

std::vector<std::uint32_t> overlay_dispatch_targets(const std::string& source) {
    std::vector<std::uint32_t> targets;
    for (const char* form : {"CORVANTEL_TAIL_DISPATCH(0x", "runtime_dispatch(0x"}) {
        const std::size_t length = std::strlen(form);
        for (std::size_t at = source.find(form); at != std::string::npos; at = source.find(form, at + 1)) {
            std::uint32_t v = 0;
            // Needs eight digits and the closing "u" to lie inside the text before they are read,
            // as in "runtime_dispatch(0x08000200u".
            if (at + length + 9 > source.size() || source[at + length + 8] != 'u' ||
                !read_hex32(source.substr(at + length, 8), v))
                continue;
            // The dispatch after a function's last instruction is reached
            // only when that one falls through, which the text does not say;
            // it counts when the code also takes the address as a value (a
            // return address set by hand, as an interrupt dispatcher does).
            const std::size_t from = at > 120 ? at - 120 : 0;
            // Looks for the marker in the 120 characters before the call; npos is never below
            // `at`, so without a marker the target counts.
            if (source.find("/* fall-through to 0x", from) < at && !takes_as_value(source, v)) continue;
            targets.push_back(v);
        }
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    return targets;
}

}  // namespace selfheal
