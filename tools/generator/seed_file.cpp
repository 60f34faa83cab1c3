/*
 * Turns the text of a seed file into generator seeds, checking every address against the image
 * before it becomes a seed. parse_seed_file gathers the keys of one section at a time into a
 * Section, and when the next section header or the end of the text closes it, take validates those
 * keys and appends the seeds. An extra_func gives one seed, while the two table kinds read words
 * from the image and give one seed per usable entry. Input that is refused adds a line to the
 * skipped list and parsing goes on.
 */
#include "seed_file.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

namespace {

constexpr std::uint32_t kBase = 0x08000000u;

// The npos test must come first: substr throws when its start is past the end, as it would be for
// an all-blank string.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The size test keeps a lone quote character from counting as both the opening and the closing
// one.
std::string unquote(const std::string& v) {
    return v.size() >= 2 && v.front() == '"' && v.back() == '"' ? v.substr(1, v.size() - 2) : v;
}

// Base 0 lets the prefix choose the radix: 0x10 is 16, 16 is 16 and 010 is 8. A leading minus is
// refused because strtoull would accept it and wrap the value.
bool number(const std::string& v, std::uint64_t* out) {
    if (v.empty() || v[0] == '-') return false;
    // strtoull reports overflow through errno but does not clear it on success, so an old error
    // would otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    if (errno != 0 || end == v.c_str() || *end != '\0') return false;
    *out = n;
    return true;
}

struct Section {
    std::string kind;
    int line = 0;
    // Keyed by name, so a key repeated within a section keeps its last value.
    std::map<std::string, std::string> keys;
};

// Registry names become part of C++ identifiers: [a-z][a-z0-9_]*, at most 64.
bool registry_name(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] < 'a' || name[0] > 'z') return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string where(const Section& s) { return s.kind + " at line " + std::to_string(s.line); }

// Subtracts rather than adds so that no large value can wrap. With an image of 0x100 bytes, a =
// 0x080000FE leaves 2 bytes: n = 2 fits, n = 4 does not.
bool in_image(std::uint64_t a, std::uint64_t n, std::uint64_t image_size) {
    return a >= kBase && a - kBase <= image_size && n <= image_size - (a - kBase);
}

// Each early return adds one line to skipped and no seed. A bad table entry is dropped alone, and
// the rest of its table is still read.
void take(const Section& s, const std::uint8_t* image, std::uint64_t image_size, std::vector<GeneratorSeed>* seeds,
          std::vector<std::string>* skipped) {
    std::uint64_t addr = 0;
    if (!s.keys.count("addr") || !number(s.keys.at("addr"), &addr)) {
        skipped->push_back(where(s) + ": no readable addr");
        return;
    }
    if (s.kind == "[[extra_func]]") {
        const std::string mode = s.keys.count("mode") ? s.keys.at("mode") : "";
        if (mode != "thumb" && mode != "arm") {
            skipped->push_back(where(s) + ": mode is neither \"thumb\" nor \"arm\"");
            return;
        }
        const std::uint8_t thumb = mode == "thumb" ? 1 : 0;
        if (!in_image(addr, thumb ? 2 : 4, image_size)) {
            skipped->push_back(where(s) + ": addr outside the image");
            return;
        }
        if (addr % (thumb ? 2u : 4u) != 0) {
            skipped->push_back(where(s) + ": addr not aligned to its instruction set");
            return;
        }
        seeds->push_back({static_cast<std::uint32_t>(addr), thumb, 0, 0, {}, 0});
        return;
    }
    const bool registry = s.kind == "[[callback_registry]]";
    std::string name;
    if (registry) {
        name = s.keys.count("name") ? s.keys.at("name") : "";
        if (!registry_name(name)) {
            skipped->push_back(where(s) + ": name is not a lower-case identifier");
            return;
        }
    }
    std::uint64_t stride = 4, count = 0;
    if (s.keys.count("stride") && (!number(s.keys.at("stride"), &stride) || stride != 4)) {
        skipped->push_back(where(s) + ": stride other than 4");
        return;
    }
    if (s.keys.count("format") && s.keys.at("format") != "abs32") {
        skipped->push_back(where(s) + ": format other than \"abs32\"");
        return;
    }
    // The upper bound also keeps count * 4 in the next check small, at most 16384, so it cannot
    // overflow.
    if (!s.keys.count("count") || !number(s.keys.at("count"), &count) || count == 0 || count > kSeedJumpTableMaxCount) {
        skipped->push_back(where(s) + ": count missing or outside 1.." + std::to_string(kSeedJumpTableMaxCount));
        return;
    }
    if (addr % 4 != 0 || !in_image(addr, count * 4, image_size)) {
        skipped->push_back(where(s) + ": table outside the image or not word aligned");
        return;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* p = image + (addr - kBase) + 4 * i;
        // The word is little-endian. The top byte is widened to unsigned first, since shifting it
        // by 24 as an int could reach the sign bit.
        const std::uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
        const std::uint8_t thumb = v & 1u;
        const std::uint32_t target = v & ~1u;
        // Only registries may have empty slots, and they are passed over without a skipped line.
        // Later entries keep their own index because i still advances.
        if (registry && v == 0) continue;  // an empty slot of the registry
        if (!in_image(target, thumb ? 2 : 4, image_size) || (!thumb && target % 4 != 0)) {
            skipped->push_back(where(s) + (registry ? ": entry " : ": case ") + std::to_string(i) +
                               " points outside the image");
            continue;
        }
        if (registry) seeds->push_back({target, thumb, 0, 0, name, static_cast<std::uint32_t>(i)});
        else seeds->push_back({target, thumb, static_cast<std::uint32_t>(addr), static_cast<std::uint32_t>(i), {}, 0});
    }
}

}  // namespace

std::vector<GeneratorSeed> parse_seed_file(const std::string& text, const std::uint8_t* image, std::uint64_t image_size,
                                           std::vector<std::string>* skipped) {
    std::vector<GeneratorSeed> seeds;
    std::istringstream in(text);
    std::string raw;
    Section current;
    int n = 0;
    // Resetting current means that keys following an unknown section find no open one and are
    // reported instead of joining the section before it.
    auto close = [&] {
        if (!current.kind.empty()) take(current, image, image_size, &seeds, skipped);
        current = Section{};
    };
    while (std::getline(in, raw)) {
        ++n;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        // A header may carry its keys on the same line.
        bool header = false;
        for (const char* kind : {"[[extra_func]]", "[[jump_table]]", "[[callback_registry]]"}) {
            const std::string k = kind;
            if (line.compare(0, k.size(), k) == 0 && (line.size() == k.size() || line[k.size()] == ' ')) {
                close();
                current.kind = k;
                current.line = n;
                line = trim(line.substr(k.size()));
                header = true;
            }
        }
        if (header && line.empty()) continue;
        if (!header && line[0] == '[') {
            close();
            skipped->push_back("line " + std::to_string(n) + ": unknown section");
            continue;
        }
        if (current.kind.empty()) {
            skipped->push_back("line " + std::to_string(n) + ": outside a section");
            continue;
        }
        // Keys may stand one per line or several on a line (addr=.. stride=..).
        std::istringstream words(line);
        std::string word;
        bool bad = false;
        std::string pending;
        // Words are joined until they form a complete key=value. For "addr = 0x08000100", pending
        // grows from "addr" to "addr =" and is stored only once the number arrives.
        while (words >> word) {
            pending += pending.empty() ? word : " " + word;
            const auto eq = pending.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = trim(pending.substr(0, eq));
            std::string value = trim(pending.substr(eq + 1));
            if (value.empty()) continue;  // "addr = 0x.." split over words
            // An unclosed quote waits for more words, so a quoted value may hold spaces, though a
            // run of them shrinks to one.
            if (value.front() == '"' && (value.size() < 2 || value.back() != '"')) continue;
            if (key.empty()) bad = true;
            else current.keys[key] = unquote(value);
            pending.clear();
        }
        // Leftover words are reported, but pairs already stored from the same line stay:
        // "addr=0x08000100 foo" keeps its addr.
        if (bad || !pending.empty()) skipped->push_back("line " + std::to_string(n) + ": malformed");
    }
    // No header follows the last section, so it has to be closed here or its seeds would be lost.
    close();
    return seeds;
}
