/*
 * Turns the central directory of a ZIP image held in memory into ZipEntry records, refusing the
 * whole archive at the first record that breaks a rule. read_entries finds the end record from the
 * back, follows it to the directory and puts each name through zip_name_is_safe, the same check
 * zip_normal_name makes before it builds an output name. Both rest on normal_components and
 * is_valid_utf8. Only directory records are read here, not local headers or entry data, and
 * nothing is kept between calls.
 */
#include "mods/archive/zip_archive.h"

#include "platform/file_io.h"

namespace {

// Little-endian and without a bounds check: the caller must already know that at + 1 is inside the
// buffer.
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The caller vouches for at + 3.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

}  // namespace

// Rebuilds each code point from its lead and continuation bytes: C3 A9 gives 3, then 3 << 6 | 0x29
// = 0xE9. An empty string is valid.
bool is_valid_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            // A continuation byte with no lead (0x80 to 0xBF), or a byte from 0xF8 up.
            return false;
        }
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text fails before it is read.
        if (i + extra >= text.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by `extra`, this refuses overlong forms: C0 AF decodes to 0x2F, a '/', which is
        // below 0x80. UTF-16 surrogates are refused as well.
        static constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (code < smallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

namespace {

// The components of a name with "." and empty ones dropped; false for a
// ".." component anywhere, and for a name whose last component is empty or
// "." (its normal form ends in a separator: a/ or a/.).
bool normal_components(const std::string& name, std::vector<std::string>& parts) {
    std::size_t start = 0;
    std::string part;
    // The bound is inclusive so that a trailing '/' yields one last empty part: for "a/" the
    // second pass starts at 2, the size, and the final test then fails.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return !part.empty() && part != ".";
}

// The name as a message shows it: control bytes as '?', so that a name
// cannot move a terminal's cursor or end a log line.
std::string printable_name(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '?';
    }
    return out;
}

}  // namespace

// Judges the name without changing it: "a/./b" passes, while "a/", "." and "a/../b" fail.
bool zip_name_is_safe(const std::string& name) {
    if (name.empty() || name.size() > kZipNameLimit) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\\' || c == ':') return false;
    }
    if (!is_valid_utf8(name)) return false;
    std::vector<std::string> parts;
    if (!normal_components(name, parts)) return false;
    return !parts.empty();
}

// Example: "x/./y//z/" loses its final '/', splits into x, y and z, and becomes "x/y/z". Only one
// trailing '/' is removed, so "a//" gives an empty result. Different stored names can share a
// normal name, as "a/b" and "a/./b" do.
std::string zip_normal_name(const std::string& name) {
    std::string check = name;
    bool directory = !check.empty() && check.back() == '/';
    if (directory) check.pop_back();
    if (!zip_name_is_safe(check)) return {};
    std::vector<std::string> parts;
    // The result can be ignored: zip_name_is_safe has just made the same call with success.
    normal_components(check, parts);
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out.push_back('/');
        out += part;
    }
    return out;
}

// `error` is written only on failure. For a file that cannot be opened, the system's reason is
// added unless the report says the file is missing.
bool load_file_bytes(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error,
                     const char* too_large) {
    corvantel::platform::ReadReport report;
    switch (corvantel::platform::read_file(path.string(), bytes, kArchiveSizeLimit, &report)) {
        case corvantel::platform::ReadStatus::ok: return true;
        case corvantel::platform::ReadStatus::too_large: error = too_large; return false;
        case corvantel::platform::ReadStatus::open_failed:
            error = "cannot open " + path.string() + (report.missing ? "" : ": " + report.reason);
            return false;
        default: error = "cannot read " + path.string(); return false;
    }
}

bool ZipArchive::read_entries(const std::vector<std::uint8_t>& archive, std::vector<ZipEntry>& entries,
                              std::string& error) {
    const std::size_t size = archive.size();
    // The end record takes 22 bytes without its comment. This test also keeps size - 22 below from
    // wrapping.
    if (size <= 21) {
        error = "not a ZIP archive";
        return false;
    }
    // The archive comment has a 16-bit length, so the record starts at most 22 + 65535 = 65557
    // bytes before the end.
    std::size_t lowest = size > 65557 ? size - 65557 : 0;
    std::size_t end_record = 0;
    bool found = false;
    for (std::size_t at = size - 22;; --at) {
        if (u32_at(archive, at) == 0x06054B50u) {
            end_record = at;
            found = true;
            break;
        }
        // Tested before the decrement, so the unsigned `at` cannot step below zero.
        if (at == lowest) break;
    }
    if (!found) {
        error = "ZIP end record is missing";
        return false;
    }
    std::uint32_t count = u16_at(archive, end_record + 10);
    std::uint64_t directory_size = u32_at(archive, end_record + 12);
    std::uint64_t directory_offset = u32_at(archive, end_record + 16);
    // The sum is 64-bit and cannot wrap. Passing it also means the first record's offset is not
    // beyond the end of the archive.
    if (count > kZipEntryLimit || directory_offset + directory_size > size) {
        error = "ZIP central directory is invalid";
        return false;
    }
    std::uint64_t expanded_total = 0;
    std::uint64_t at = directory_offset;
    for (std::uint32_t n = 0; n < count; ++n) {
        // `at` never exceeds `size`, so the subtraction cannot wrap. It must come first, as it
        // guarantees the 46 fixed bytes that the field reads below rely on.
        if (size - at < 46 || u32_at(archive, at) != 0x02014B50u) {
            error = "ZIP entry record is invalid";
            return false;
        }
        std::uint16_t flags = u16_at(archive, at + 8);
        ZipEntry entry;
        entry.method = u16_at(archive, at + 10);
        entry.crc32 = u32_at(archive, at + 16);
        entry.compressed_size = u32_at(archive, at + 20);
        entry.uncompressed_size = u32_at(archive, at + 24);
        std::uint64_t name_length = u16_at(archive, at + 28);
        std::uint64_t extra_length = u16_at(archive, at + 30);
        std::uint64_t comment_length = u16_at(archive, at + 32);
        entry.local_header_offset = u32_at(archive, at + 42);
        if (flags & 1) {
            error = "encrypted ZIP entries are not supported";
            return false;
        }
        if (entry.method != 0 && entry.method != 8) {
            error = "ZIP compression method is not supported";
            return false;
        }
        // Checked before the name is copied, and it keeps `at` within the archive for the next
        // round.
        std::uint64_t next = at + 46 + name_length + extra_length + comment_length;
        if (next > size) {
            error = "ZIP entry name is truncated";
            return false;
        }
        entry.name.assign(reinterpret_cast<const char*>(archive.data() + at + 46), name_length);
        std::string check = entry.name;
        entry.is_directory = !check.empty() && check.back() == '/';
        if (entry.is_directory) check.pop_back();
        if (!zip_name_is_safe(check)) {
            error = "unsafe ZIP path: " + printable_name(entry.name);
            return false;
        }
        // Sums the declared sizes in 64 bits: 4096 entries of under 4 GiB each cannot overflow it.
        expanded_total += entry.uncompressed_size;
        if (expanded_total > kArchiveSizeLimit) {
            error = "expanded archive exceeds the size limit";
            return false;
        }
        entries.push_back(std::move(entry));
        at = next;
    }
    return true;
}
