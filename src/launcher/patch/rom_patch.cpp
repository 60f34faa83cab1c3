/*
 * Applies IPS, IPS32 and BPS patches in memory and puts the results on disk for the launcher. The
 * patchers check each length against the bytes left before they copy, and empty the output when
 * they refuse. launcher_build_patched_rom runs them on a verified ROM, names the result after the
 * hashes of both inputs and records it in the model, where the path, clear and toggle operations
 * reset what an earlier build left. The MSU-1 path instead writes a copy beside the ROM and
 * selects that.
 */
#include "launcher/patch/rom_patch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/file_replace/file_replace.h"
#include "launcher/identity/launcher_digest.h"
#include "launcher/image/launcher_image.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"

namespace corvantel {
namespace {

std::uint32_t read_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Grows the output to cover [0, end), zero-filling a gap; false past the limit.
bool cover(std::vector<std::uint8_t>& out, std::uint64_t end) {
    // Tested before the cast and the resize, so an oversized offset in a patch costs no memory.
    // The output never shrinks here.
    if (end > kLauncherPatchOutputLimit) return false;
    if (end > out.size()) out.resize(static_cast<std::size_t>(end), 0);
    return true;
}

// A BPS number: at most 10 bytes, ending before `limit`, no 64-bit overflow.
bool bps_number(const std::uint8_t* patch, std::uint64_t& at, std::uint64_t limit, std::uint64_t& value) {
    value = 0;
    std::uint64_t shift = 1;
    for (int i = 0; i < 10; ++i) {
        if (at >= limit) return false;
        const std::uint8_t b = patch[at++];
        // Seven value bits per byte, lowest group first; the high bit marks the last byte.
        const std::uint64_t part = b & 0x7F;
        if (part && shift > UINT64_MAX / part) return false;
        if (value > UINT64_MAX - part * shift) return false;
        value += part * shift;
        if (b & 0x80) return true;
        if (shift > UINT64_MAX / 128) return false;
        shift *= 128;
        if (value > UINT64_MAX - shift) return false;
        // Each further byte also adds its own weight, so two-byte numbers start where one-byte
        // numbers end. 0x85 is 5; 0x00 0x81 is 0 + 128 + 1 * 128 = 256.
        value += shift;
    }
    return false;
}

bool move_cursor(std::uint64_t& cursor, std::uint64_t v) {
    // The low bit is the sign and the rest the distance: 6 moves 3 forward, 7 moves 3 back. The
    // cursor may not pass below zero; the caller checks the upper end.
    const std::uint64_t distance = v >> 1;
    if (v & 1) {
        if (distance > cursor) return false;
        cursor -= distance;
    } else {
        if (cursor > UINT64_MAX - distance) return false;
        cursor += distance;
    }
    return true;
}

}  // namespace

std::int32_t apply_ips(const std::uint8_t* source, std::uint64_t source_size, const std::uint8_t* patch,
                       std::uint64_t patch_size, std::vector<std::uint8_t>& out) {
    out.clear();
    if ((!source && source_size) || !patch || patch_size < 5) return 0;
    std::uint64_t offset_bytes = 0;
    if (std::memcmp(patch, "PATCH", 5) == 0) offset_bytes = 3;
    else if (std::memcmp(patch, "IPS32", 5) == 0) offset_bytes = 4;
    else return 0;
    if (patch_size < 5 + offset_bytes) return 0;
    if (source_size > kLauncherPatchOutputLimit) return 0;
    const char* terminator = offset_bytes == 3 ? "EOF" : "EEOF";
    out.assign(source, source + source_size);
    std::uint64_t at = 5;
    for (;;) {
        if (patch_size - at < offset_bytes) return 1;  // a missing terminator is accepted
        // Tested before the bytes are read as an offset, so a record at the offset spelled by the
        // terminator cannot be expressed. Whatever follows the terminator is not read.
        if (std::memcmp(patch + at, terminator, offset_bytes) == 0) return 1;
        std::uint64_t offset = 0;
        // Offsets are big-endian, three or four bytes: 00 01 00 is 256.
        for (std::uint64_t i = 0; i < offset_bytes; ++i) offset = offset << 8 | patch[at + i];
        at += offset_bytes;
        // `at` never passes patch_size, because it advances only over bytes already checked; the
        // subtraction therefore cannot wrap.
        if (patch_size - at < 2) return out.clear(), 0;
        std::uint64_t length = static_cast<std::uint64_t>(patch[at]) << 8 | patch[at + 1];
        at += 2;
        // A non-zero length is followed by that many literal bytes. Zero marks a run: a two-byte
        // count and one fill byte, so 00 00 00 04 FF writes four bytes of FF.
        if (length) {
            if (patch_size - at < length || !cover(out, offset + length)) return out.clear(), 0;
            std::memcpy(out.data() + offset, patch + at, static_cast<std::size_t>(length));
            at += length;
        } else {
            if (patch_size - at < 3) return out.clear(), 0;
            const std::uint64_t count = static_cast<std::uint64_t>(patch[at]) << 8 | patch[at + 1];
            const std::uint8_t fill = patch[at + 2];
            at += 3;
            if (!cover(out, offset + count)) return out.clear(), 0;
            std::memset(out.data() + offset, fill, static_cast<std::size_t>(count));
        }
    }
}

std::int32_t apply_bps(const std::uint8_t* source, std::uint64_t source_size, const std::uint8_t* patch,
                       std::uint64_t patch_size, std::vector<std::uint8_t>& out) {
    out.clear();
    // The smallest accepted patch has 19 bytes: 4 of signature, 3 one-byte numbers and the 12-byte
    // footer.
    if ((!source && source_size) || !patch || patch_size <= 18 || std::memcmp(patch, "BPS1", 4) != 0) return 0;
    const std::uint64_t footer = patch_size - 12;
    const std::uint32_t source_crc = read_le32(patch + footer);
    const std::uint32_t target_crc = read_le32(patch + footer + 4);
    const std::uint32_t patch_crc = read_le32(patch + footer + 8);
    // The patch's own checksum covers everything except its last four bytes, hence footer + 8.
    // Checking it first means a damaged patch is refused before its numbers are used.
    if (crc32_update(patch, static_cast<std::size_t>(footer + 8)) != patch_crc) return 0;
    if (crc32_update(source, static_cast<std::size_t>(source_size)) != source_crc) return 0;
    std::uint64_t at = 4, declared_source = 0, target_size = 0, metadata = 0;
    if (!bps_number(patch, at, footer, declared_source) || declared_source != source_size) return 0;
    if (!bps_number(patch, at, footer, target_size) || target_size > kLauncherPatchOutputLimit) return 0;
    // Metadata is skipped unread, but must end before the footer.
    if (!bps_number(patch, at, footer, metadata) || metadata > footer - at) return 0;
    at += metadata;
    out.assign(static_cast<std::size_t>(target_size), 0);
    std::uint64_t written = 0, source_cursor = 0, target_cursor = 0;
    // Each command writes at least one byte, so the loop ends. `written` never exceeds
    // target_size, which keeps the copies inside `out`.
    while (written < target_size) {
        std::uint64_t d = 0;
        if (!bps_number(patch, at, footer, d)) return out.clear(), 0;
        // The low two bits choose the command and the rest is the length minus one: 13 is command
        // 1 with length 4.
        const std::uint64_t length = (d >> 2) + 1;
        if (length > target_size - written) return out.clear(), 0;
        switch (d & 3) {
            case 0:
                // Command 0 copies from the same position in the source as in the output, so it
                // needs no cursor.
                if (written + length > source_size) return out.clear(), 0;
                std::memcpy(out.data() + written, source + written, static_cast<std::size_t>(length));
                written += length;
                break;
            case 1:
                if (length > footer - at) return out.clear(), 0;
                std::memcpy(out.data() + written, patch + at, static_cast<std::size_t>(length));
                at += length;
                written += length;
                break;
            case 2: {
                std::uint64_t v = 0;
                // The move is relative to where the previous source copy ended; source_cursor is
                // kept between commands.
                if (!bps_number(patch, at, footer, v) || !move_cursor(source_cursor, v)) return out.clear(), 0;
                if (source_cursor > source_size || length > source_size - source_cursor) return out.clear(), 0;
                std::memcpy(out.data() + written, source + source_cursor, static_cast<std::size_t>(length));
                source_cursor += length;
                written += length;
                break;
            }
            default: {
                std::uint64_t v = 0;
                if (!bps_number(patch, at, footer, v) || !move_cursor(target_cursor, v)) return out.clear(), 0;
                // Byte by byte: an overlapping copy repeats what it has just written.
                for (std::uint64_t i = 0; i < length; ++i) {
                    // Only bytes already written may be read. With one byte written and the cursor
                    // at 0, a length of 4 repeats that byte four times, since `written` grows with
                    // each step.
                    if (target_cursor >= written) return out.clear(), 0;
                    out[static_cast<std::size_t>(written++)] = out[static_cast<std::size_t>(target_cursor++)];
                }
                break;
            }
        }
    }
    // Commands must end exactly at the footer; patch bytes left over are refused just like a wrong
    // checksum.
    if (at != footer || crc32_update(out.data(), out.size()) != target_crc) return out.clear(), 0;
    return 1;
}

std::int32_t apply_rom_patch(const std::uint8_t* source, std::uint64_t source_size, const std::uint8_t* patch,
                             std::uint64_t patch_size, std::vector<std::uint8_t>& out) {
    // Whatever lacks the BPS signature goes to apply_ips, which refuses an unknown header itself.
    if (patch && patch_size > 4 && std::memcmp(patch, "BPS1", 4) == 0)
        return apply_bps(source, source_size, patch, patch_size, out);
    return apply_ips(source, source_size, patch, patch_size, out);
}

void launcher_rom_patch_path_set(LauncherModel* m, const char* path) {
    if (!m || !m->rom_patch_offered) return;
    launcher_copy_text(m->settings.rom_patch_path, sizeof(m->settings.rom_patch_path), path ? path : "");
    // Choosing a path also switches patching on, and an empty or null path switches it off. The
    // earlier build's path, hash and message are dropped because they belong to the previous
    // patch.
    m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->rom_patch_message[0] = '\0';
}

// Unlike the set and toggle operations, this works even when no patch is offered, so saved
// settings can still be emptied.
void launcher_rom_patch_clear(LauncherModel* m) {
    if (!m) return;
    LauncherSettings& s = m->settings;
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = s.rom_patch_source_path[0] = s.rom_patch_result_sha1[0] = s.rom_patch_result_crc32[0] = '\0';
    m->patched_rom_path[0] = m->patched_rom_sha1[0] = m->rom_patch_message[0] = '\0';
}

void launcher_rom_patch_toggle(LauncherModel* m) {
    if (!m || !m->rom_patch_offered) return;
    if (m->settings.rom_patch_path[0]) {
        m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
        // The next build has to fill these again, even if the patch is switched off and back on.
        m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
    } else {
        m->settings.rom_patch_enabled = 0;
        launcher_copy_text(m->rom_patch_message, sizeof(m->rom_patch_message), "Select a patch file first.");
    }
}

namespace {

// Stores the message and gives 0, so a caller can refuse in one return statement.
std::int32_t refuse(LauncherModel* m, const char* why) {
    launcher_copy_text(m->rom_patch_message, sizeof(m->rom_patch_message), why);
    return 0;
}

std::string cache_extension(const char* path) {
    const char* name = path;
    // The name is isolated first, so a dot in a folder is not taken for an extension: "a.b/game"
    // gives ".rom", "a.b/game.sfc" gives ".sfc". An extension above 12 characters, dot included,
    // also becomes ".rom".
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char* dot = std::strrchr(name, '.');
    if (!dot || std::strlen(dot) > 12) return ".rom";
    return dot;
}

}  // namespace

std::int32_t launcher_build_patched_rom(LauncherModel* m) {
    if (!m) return 1;
    LauncherSettings& s = m->settings;
    // With patching off the selected ROM itself is the source to run, and results of an earlier
    // patch are erased.
    if (!m->rom_patch_offered || !s.rom_patch_enabled) {
        m->patched_rom_path[0] = m->patched_rom_sha1[0] = '\0';
        launcher_copy_text(s.rom_patch_source_path, sizeof(s.rom_patch_source_path), m->rom.path);
        s.rom_patch_result_sha1[0] = s.rom_patch_result_crc32[0] = '\0';
        return 1;
    }
    const bool sha256_declared = m->expected_sha256 && m->expected_sha256_count;
    const bool sha1_declared = m->expected_sha1 && m->expected_sha1_count;
    // At least one check must be declared, and every declared one must match. A ROM for which
    // nothing is declared is refused, because nothing has verified it.
    const bool declared = m->check_crc32 || sha256_declared || sha1_declared;
    const bool passed = (!m->check_crc32 || m->rom.crc32_match) && (!sha256_declared || m->rom.sha256_match) &&
                        (!sha1_declared || m->rom.sha1_match);
    if (!m->rom.selected || !declared || !passed || !m->rom.sha1_text[0])
        return refuse(m, "The source ROM must verify before applying a patch.");
    if (!s.rom_patch_path[0] || !m->rom_patch_cache_dir || !*m->rom_patch_cache_dir)
        return refuse(m, "Patch file or cache directory is unavailable.");
    std::vector<std::uint8_t> image, patch;
    if (!launcher_read_whole_file(m->rom.path, image) || !launcher_read_whole_file(s.rom_patch_path, patch))
        return refuse(m, "Could not read the ROM or patch file.");
    std::vector<std::uint8_t> patched;
    const std::int32_t applied = apply_rom_patch(image.data(), image.size(), patch.data(), patch.size(), patched);
    // Released early, so the source image does not stay in memory beside the patched one during
    // hashing and writing.
    image.clear();
    image.shrink_to_fit();
    if (!applied) return refuse(m, "Patch rejected: wrong source, invalid data, or checksum failure.");
    std::uint8_t digest[20];
    char patch_sha1[41], patched_sha1[41];
    sha1_buffer(patch.data(), patch.size(), digest);
    sha1_hex(digest, patch_sha1);
    sha1_buffer(patched.data(), patched.size(), digest);
    sha1_hex(digest, patched_sha1);
    patch.clear();
    // When a release hash is set, the result must match it character for character, letter case
    // included; an empty or null hash skips the test.
    if (m->rom_patch_release_sha1 && *m->rom_patch_release_sha1 &&
        std::strcmp(m->rom_patch_release_sha1, patched_sha1) != 0)
        return refuse(m, "This executable was built for a different patch release.");
    std::snprintf(s.rom_patch_result_crc32, sizeof(s.rom_patch_result_crc32), "%08x",
                  crc32_update(patched.data(), patched.size()));
    const std::string dir = m->rom_patch_cache_dir;
    const bool ends_with_separator = dir.back() == '/' || dir.back() == '\\';
    // The name is "<ROM SHA-1>-<patch SHA-1><extension>": the same pair replaces its own file,
    // while another patch for the same ROM gets a separate one.
    const std::string name =
        dir + (ends_with_separator ? "" : "/") + m->rom.sha1_text + "-" + patch_sha1 + cache_extension(m->rom.path);
    if (name.size() > 511) return refuse(m, "The patched-ROM cache path is too long.");
    // One complete file under a fresh temporary name, then renamed over the old one.
    const ReplacingWriteResult written = write_file_replacing(name, patched.data(), patched.size());
    if (written.status == ReplacingWriteStatus::open_failed || written.status == ReplacingWriteStatus::write_failed)
        return refuse(m, "Could not write the patched-ROM cache.");
    if (written.status != ReplacingWriteStatus::ok) {
        // This failure leaves a temporary file to delete, named by temp_path.
        std::remove(written.temp_path.c_str());
        return refuse(m, "Could not publish the patched-ROM cache.");
    }
    // Set only once the file is in place; a refusal above leaves these four fields as they were.
    launcher_copy_text(m->patched_rom_path, sizeof(m->patched_rom_path), name.c_str());
    launcher_copy_text(m->patched_rom_sha1, sizeof(m->patched_rom_sha1), patched_sha1);
    launcher_copy_text(s.rom_patch_result_sha1, sizeof(s.rom_patch_result_sha1), patched_sha1);
    launcher_copy_text(s.rom_patch_source_path, sizeof(s.rom_patch_source_path), m->rom.path);
    // Used here only to store the message; the comma expression makes the result 1.
    return refuse(m, "Patch prepared and checksum-verified."), 1;
}

void launcher_patch_msu1_rom(LauncherModel* m) {
    if (!m || !m->msu1_patch_pending || !m->rom.selected || !m->msu1_patch_file || !*m->msu1_patch_file) return;
    std::vector<std::uint8_t> image, patch;
    if (!launcher_read_whole_file(m->rom.path, image) || !launcher_read_whole_file(m->msu1_patch_file, patch)) return;
    std::vector<std::uint8_t> patched;
    // Calls the IPS patcher directly, so a BPS file is refused here.
    const std::int32_t applied = apply_ips(image.data(), image.size(), patch.data(), patch.size(), patched);
    if (!applied) {
        std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_file);
        return;
    }
    const std::string path = m->rom.path;
    std::size_t name_at = path.find_last_of("/\\");
    name_at = name_at == std::string::npos ? 0 : name_at + 1;
    const std::size_t dot = path.find_last_of('.');
    // A dot counts only inside the file name: "v1.0/game" becomes "v1.0/game.msu1", and
    // "v1.0/game.sfc" becomes "v1.0/game.msu1.sfc".
    const bool has_ext = dot != std::string::npos && dot >= name_at;
    std::string copy = path.substr(0, has_ext ? dot : path.size()) + ".msu1" + (has_ext ? path.substr(dot) : "");
    if (copy.size() > 599) copy.resize(599);
    const ReplacingWriteResult written = write_file_replacing(copy, patched.data(), patched.size());
    if (written.status != ReplacingWriteStatus::ok) {
        std::fprintf(stderr, "launcher: cannot write %s\n", copy.c_str());
        return;
    }
    std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", copy.c_str());
    // Set before the selection, so launcher_select_rom already finds it set when it handles the
    // copy.
    m->msu1_patch_skipped = 1;
    launcher_select_rom(m, copy.c_str());
}

// Does nothing unless a patch is pending, so a stray call cannot mark it skipped.
void launcher_msu1_patch_skip(LauncherModel* m) {
    if (!m || !m->msu1_patch_pending) return;
    m->msu1_patch_pending = 0;
    m->msu1_patch_skipped = 1;
}

}  // namespace corvantel
