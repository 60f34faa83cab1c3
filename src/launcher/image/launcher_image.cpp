/*
 * Keeps the launcher model's image selection consistent: it takes a path, measures and hashes the
 * file, compares the digests with the expected ones, and updates the disc, patch and BIOS state
 * that depend on it. launcher_select_rom is the centre, and the disc functions end in it when the
 * current disc is affected. Saving and exporting come later and rely on the path and match flags
 * it left in the model, so a selection has to be made through it and not by writing the fields.
 */
#include "launcher/image/launcher_image.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "launcher/bios/launcher_bios.h"
#include "launcher/identity/launcher_digest.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"

namespace corvantel {
namespace {

namespace fs = std::filesystem;

bool header_carrying_profile(const LauncherModel* m) {
    // Only copier dumps of these consoles carry a header before the image.
    return m->profile && m->profile->id &&
           (std::strcmp(m->profile->id, "snes") == 0 || std::strcmp(m->profile->id, "nes") == 0);
}

// Returns how many leading bytes to leave out of the digests. A size of 1,049,088 is 512 over a
// multiple of 1024, so 512 bytes are skipped, or 16 if the data starts with the NES mark. A marked
// file of 40,976 bytes fails the remainder test and skips 16 through the second one.
std::size_t identity_offset(const LauncherModel* m, const std::vector<std::uint8_t>& bytes) {
    if (!header_carrying_profile(m)) return 0;
    const bool nes = bytes.size() >= 4 && std::memcmp(bytes.data(), "NES\x1a", 4) == 0;
    if (bytes.size() % 1024 == 512) return nes ? 16 : 512;
    if (bytes.size() > 16 && nes) return 16;
    return 0;
}

// Compares 40 digits, folding case in `entry` only, so `text` must be lower case as sha1_hex
// writes it. A shorter entry stops at its terminator, and a longer one fails the final test.
bool sha1_entry_matches(const char* entry, const char* text) {
    if (!entry) return false;
    for (int i = 0; i < 40; ++i) {
        char a = entry[i], b = text[i];
        if (!a || !b) return false;
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return entry[40] == '\0';
}

const char* files_dir(const LauncherModel* m) { return m->files_dir[0] ? m->files_dir : "."; }

// A path the user chose wins over the one in the disc table; without either the result is empty,
// not null. The index is not checked here, so callers keep it below disc_count and 8. The pointer
// leads into the model or the table, which is why callers copy it before a selection that may
// rewrite those buffers.
const char* disc_path(const LauncherModel* m, int i) {
    if (m->disc_override_path[i][0]) return m->disc_override_path[i];
    return (m->discs && m->discs[i].path) ? m->discs[i].path : "";
}

}  // namespace

std::string launcher_size_text(std::uint64_t size) {
    if (size == 0) return "--";
    char text[48];
    // A shift by 17 divides by 131,072, the bytes in one Mbit: 4,194,304 bytes read "4.00 MB (32
    // Mbit)".
    std::snprintf(text, sizeof(text), "%.2f MB (%llu Mbit)", static_cast<double>(size) / 1048576.0,
                  static_cast<unsigned long long>(size >> 17));
    return text;
}

namespace {

constexpr const char* kSbiFirst = "Select a supported disc first, then select its matching SBI file.";

bool is_sbi(const char* path) {
    const std::size_t n = path ? std::strlen(path) : 0;
    if (n < 4) return false;
    // Setting bit 0x20 folds ASCII letters to lower case, so ".SBI" and ".sbi" both pass.
    const char* ext = path + n - 4;
    return ext[0] == '.' && (ext[1] | 0x20) == 's' && (ext[2] | 0x20) == 'b' && (ext[3] | 0x20) == 'i';
}

// The disc identity of a disc port: its reader, the profile's, or a default one.
void identify_disc(LauncherModel* m) {
    std::memset(&m->disc_identity, 0, sizeof(m->disc_identity));
    if (m->rom.selected && m->disc_identify) {
        LauncherDiscIdentity found{};
        if (m->disc_identify(m->rom.path, &found)) {
            // The strings were filled in by a callback, so each is terminated by force before
            // anything reads it as text.
            found.serial[sizeof(found.serial) - 1] = found.region[sizeof(found.region) - 1] = '\0';
            found.title[sizeof(found.title) - 1] = found.detail[sizeof(found.detail) - 1] = '\0';
            found.iso_ok = found.iso_ok ? 1 : 0;
            m->disc_identity = found;
            return;
        }
    }
    if (m->profile->disc_identify_fn && m->profile->disc_identify_fn(m, &m->disc_identity)) return;
    // Cleared again because a profile reader that reports failure may already have written part of
    // the record.
    std::memset(&m->disc_identity, 0, sizeof(m->disc_identity));
    if (!m->rom.selected) return;
    // The last resort is fixed placeholder text, with the model's subtitle as the region when
    // there is one; the image itself is not opened here.
    launcher_copy_text(m->disc_identity.serial, sizeof(m->disc_identity.serial), "UNKNOWN-00");
    launcher_copy_text(m->disc_identity.region, sizeof(m->disc_identity.region),
                       (m->subtitle && *m->subtitle) ? m->subtitle : "NTSC-U");
    m->disc_identity.iso_ok = 1;
    m->disc_identity.verdict = 1;
}

}  // namespace

constexpr const char* kPathTooLong = "That path is too long to select (at most 511 bytes).";

// Makes `path` the current image, or clears the selection when it is null or empty. An SBI file or
// an overlong path is dealt with first, before the old selection is touched. After that the order
// matters: old results are wiped, the file is measured and hashed, the disc is matched, and only
// then are the disc identity and the patch state derived.
void launcher_select_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    if (path && std::strlen(path) > 3 && is_sbi(path)) {
        m->error_text[0] = '\0';
        if (m->rom.selected && m->sbi_resolve) {
            char result[512] = {};
            // The resolver combines the selected image with the SBI file and names the image to
            // use, which is then selected like any other. If it fails, the present selection
            // stays.
            if (m->sbi_resolve(m->rom.path, path, result, sizeof(result), m->error_text, sizeof(m->error_text))) {
                result[sizeof(result) - 1] = '\0';
                launcher_select_rom(m, result);
            }
        } else {
            launcher_copy_text(m->error_text, sizeof(m->error_text), kSbiFirst);
        }
        return;
    }
    m->error_text[0] = '\0';
    LauncherRomRecord& rom = m->rom;
    // A cut path could name another file: a path the record cannot hold
    // whole is refused and the selection stays.
    if (path && std::strlen(path) >= sizeof(rom.path)) {
        launcher_copy_text(m->error_text, sizeof(m->error_text), kPathTooLong);
        return;
    }
    if (!path || !*path) {
        rom.selected = 0;
        rom.path[0] = '\0';
    } else {
        rom.selected = 1;
        launcher_copy_text(rom.path, sizeof(rom.path), path);
    }
    // These describe the previous image and must not outlive it, even if the new file turns out to
    // be unreadable.
    m->patched_rom_path[0] = '\0';
    m->patched_rom_sha1[0] = '\0';
    rom.sha1_text[0] = '\0';
    if (rom.selected) {
        const char* name = rom.path;
        // Both separators count, so "C:\games\a.gba" gives "a.gba" on every platform.
        for (const char* p = rom.path; *p; ++p)
            if (*p == '/' || *p == '\\') name = p + 1;
        launcher_copy_text(rom.name, sizeof(rom.name), name);
    } else {
        launcher_copy_text(rom.name, sizeof(rom.name), "(none)");
    }
    rom.size_text[0] = '\0';
    rom.crc32_match = rom.sha256_match = rom.sha1_match = 0;

    if (rom.selected) {
        std::error_code ec;
        const bool regular = fs::is_regular_file(fs::path(rom.path), ec);
        const std::uint64_t size = regular ? fs::file_size(fs::path(rom.path), ec) : 0;
        // On failure file_size returns the largest value, so `ec` has to be checked before the
        // size is believed.
        if (regular && !ec && size > 0) {
            launcher_copy_text(rom.size_text, sizeof(rom.size_text), launcher_size_text(size).c_str());
            std::vector<std::uint8_t> bytes;
            const bool disc = m->profile && m->profile->disc_based;
            // Disc images are not read into memory or hashed; they get a size text, and their
            // match flags stay 0.
            if (!disc && launcher_read_whole_file(rom.path, bytes)) {
                const std::size_t skip = identity_offset(m, bytes);
                const std::uint8_t* region = bytes.data() + skip;
                const std::size_t length = bytes.size() - skip;
                // A zero flag means either a mismatch or that no checksum was asked for;
                // launcher_remember_rom tells the two apart by looking at check_crc32 again.
                rom.crc32_match = (m->check_crc32 && crc32_update(region, length) == m->expected_crc32) ? 1 : 0;
                std::uint8_t sha256[32];
                sha256_buffer(region, length, sha256);
                for (std::uint64_t i = 0; m->expected_sha256 && i < m->expected_sha256_count; ++i) {
                    if (std::memcmp(m->expected_sha256[i], sha256, 32) == 0) {
                        rom.sha256_match = 1;
                        break;
                    }
                }
                // SHA-1 is computed only when there is a list to compare with, so without one
                // sha1_text stays empty.
                if (m->expected_sha1_count && m->expected_sha1) {
                    std::uint8_t sha1[20];
                    sha1_buffer(region, length, sha1);
                    sha1_hex(sha1, rom.sha1_text);
                    for (std::uint64_t i = 0; i < m->expected_sha1_count; ++i) {
                        if (sha1_entry_matches(m->expected_sha1[i], rom.sha1_text)) {
                            rom.sha1_match = 1;
                            break;
                        }
                    }
                }
            }
        }
    }
    // Covers no selection as well as a missing, empty or irregular file.
    if (!rom.size_text[0]) launcher_copy_text(rom.size_text, sizeof(rom.size_text), "--");

    if (m->disc_count > 0) {
        if (m->current_disc < 0 || m->current_disc >= m->disc_count) m->current_disc = 0;
        if (rom.path[0] && m->discs) {
            bool matched = false;
            char stem_a[128], stem_b[128];
            launcher_path_stem(rom.path, stem_a);
            for (int i = 0; i < m->disc_count && i < 8; ++i) {
                const char* p = disc_path(m, i);
                if (!*p) continue;
                launcher_path_stem(p, stem_b);
                // A disc is recognised by its exact path or by an equal, non-empty stem. The first
                // hit wins, and discs without a path are skipped.
                if (std::strcmp(p, rom.path) == 0 || (stem_a[0] && std::strcmp(stem_a, stem_b) == 0)) {
                    m->current_disc = i;
                    matched = true;
                    break;
                }
            }
            // An image that fits no known disc is taken as a new file for the current disc. This
            // is why current_disc must already be right when this function is called.
            if (!matched && rom.selected && m->current_disc < 8)
                launcher_copy_text(m->disc_override_path[m->current_disc], 512, rom.path);
        }
        // The table's own number is stored when positive, otherwise the position counted from 1:
        // the second entry with number 0 gives 2.
        m->settings.selected_disc =
            m->discs ? (m->discs[m->current_disc].number > 0 ? m->discs[m->current_disc].number : m->current_disc + 1)
                     : 0;
    } else {
        m->current_disc = -1;
    }
    if (m->profile && m->profile->disc_based) identify_disc(m);
    // The offer depends on the CRC-32 match worked out above, so it is not made for disc images or
    // when no checksum is configured.
    m->msu1_patch_pending = (m->msu1_offered && m->msu1_patch_file && *m->msu1_patch_file && rom.selected &&
                             rom.crc32_match && !m->msu1_patch_skipped)
                                ? 1
                                : 0;
    if (m->bios_required && m->host_bios_check) launcher_refresh_bios_status(m);
}

void launcher_disc_select(LauncherModel* m, std::int32_t i) {
    if (!m || i < 0 || i >= m->disc_count || i >= 8 || i == m->current_disc) return;
    // Set before selecting, because launcher_select_rom assigns an unmatched path to the current
    // disc. If this disc has no path, the selection is cleared but the disc remains current.
    m->current_disc = i;
    const std::string path = m->discs ? disc_path(m, i) : "";
    launcher_select_rom(m, path.c_str());
}

void launcher_disc_set_path(LauncherModel* m, std::int32_t i, const char* path) {
    if (!m || i < 0 || i >= m->disc_count || i >= 8) return;
    std::string chosen = path ? path : "";
    if (is_sbi(chosen.c_str())) {
        // An SBI file is resolved against this disc's own image, not against the selected one,
        // which may belong to another disc.
        const std::string own = m->discs ? disc_path(m, i) : "";
        if (own.empty() || !m->sbi_resolve) {
            launcher_copy_text(m->error_text, sizeof(m->error_text), kSbiFirst);
            return;
        }
        m->error_text[0] = '\0';
        char result[512] = {};
        if (!m->sbi_resolve(own.c_str(), chosen.c_str(), result, sizeof(result), m->error_text, sizeof(m->error_text)))
            return;
        result[sizeof(result) - 1] = '\0';
        chosen = result;
    }
    // An empty choice clears the override, and disc_path then falls back to the table's path.
    launcher_copy_text(m->disc_override_path[i], sizeof(m->disc_override_path[i]), chosen.c_str());
    // Only a change to the current disc alters the selected image; other discs just remember their
    // path.
    if (i == m->current_disc) {
        const std::string now = disc_path(m, i);
        launcher_select_rom(m, now.c_str());
    }
}

namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `path` with every "word sep from" (word without case, no digit after the
// number) spelled "word sep to"; empty when nothing was rewritten.
std::string rewrite_disc_number(const std::string& path, const char* word, const char* sep, std::int32_t from,
                                std::int32_t to) {
    // The needle is compared with folded path characters, so `word` and `sep` must be lower case.
    const std::string needle = std::string(word) + sep + std::to_string(from);
    std::string out;
    bool rewritten = false;
    std::size_t i = 0;
    while (i < path.size()) {
        bool hit = i + needle.size() <= path.size();
        for (std::size_t k = 0; hit && k < needle.size(); ++k) hit = fold(path[i + k]) == needle[k];
        const std::size_t after = i + needle.size();
        // Without this test "Disc 1" would also match the start of "Disc 10".
        if (hit && after < path.size() && path[after] >= '0' && path[after] <= '9') hit = false;
        if (hit) {
            const std::size_t word_length = std::strlen(word) + std::strlen(sep);
            // The word is copied from the path, which keeps its case: from 1 to 2, "Game (Disc
            // 1).cue" becomes "Game (Disc 2).cue". Folder names are rewritten too, as the whole
            // path is scanned.
            out += path.substr(i, word_length) + std::to_string(to);
            i = after;
            rewritten = true;
        } else {
            out += path[i++];
        }
    }
    return rewritten ? out : std::string();
}

std::int32_t disc_number(const LauncherModel* m, std::int32_t i) {
    return m->discs[i].number > 0 ? m->discs[i].number : i + 1;
}

}  // namespace

// Fills in missing discs from the first one whose file opens, by changing the disc number in its
// path and testing whether such a file exists. Returns how many were filled, 0 when no disc opens
// to serve as a pattern.
std::int32_t launcher_find_other_discs(LauncherModel* m) {
    if (!m || !m->discs || m->disc_count <= 1) return 0;
    const std::int32_t count = m->disc_count < 8 ? m->disc_count : 8;
    std::int32_t model_disc = -1;
    for (std::int32_t i = 0; i < count && model_disc < 0; ++i)
        if (launcher_file_opens(disc_path(m, i))) model_disc = i;
    if (model_disc < 0) return 0;
    const std::string model_path = disc_path(m, model_disc);
    const std::int32_t h = disc_number(m, model_disc);
    std::int32_t filled = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t g = disc_number(m, i);
        // Discs that already open keep their path. One with the same number as the pattern is
        // skipped, since rewriting would only yield the pattern again.
        if (i == model_disc || g == h || launcher_file_opens(disc_path(m, i))) continue;
        bool found = false;
        for (const char* word : {"disc", "cd"}) {
            for (const char* sep : {" ", ""}) {
                const std::string candidate = rewrite_disc_number(model_path, word, sep, h, g);
                // Tries "disc 1", "disc1", "cd 1" and "cd1" in that order, and the first file that
                // opens wins. The 511 limit leaves room for the terminator in a 512-byte path.
                if (found || candidate.empty() || candidate.size() > 511 || !launcher_file_opens(candidate.c_str()))
                    continue;
                // If this is the current disc, the call also selects the file it found.
                launcher_disc_set_path(m, i, candidate.c_str());
                ++filled;
                found = true;
            }
        }
    }
    return filled;
}

void launcher_save_selection(LauncherModel* m) {
    if (!m) return;
    const char* image = m->rom.path[0] ? m->rom.path : nullptr;
    m->settings.bios_path[sizeof(m->settings.bios_path) - 1] = '\0';
    const char* bios = (m->bios_required && m->settings.bios_path[0]) ? m->settings.bios_path : nullptr;
    std::string disc_text = image ? image : "";
    if (m->disc_count > 1 && m->discs) {
        std::string joined;
        // One line per disc in table order, empty for a disc without a path, so a line's position
        // identifies its disc.
        for (int i = 0; i < m->disc_count && i < 8; ++i) joined += std::string(i ? "\n" : "") + disc_path(m, i);
        // When no disc is found or the list is too long, disc.cfg gets the selected image alone.
        if (launcher_count_found_discs(m) > 0 && joined.size() <= 4158) disc_text = joined;
    }
    if (!m->no_cfg_files) {
        launcher_write_cfg_line(files_dir(m), "rom.cfg", image);
        launcher_write_cfg_line(files_dir(m), "disc.cfg", disc_text.c_str());
        launcher_write_cfg_line(files_dir(m), "bios.cfg", bios);
    }
    // no_cfg_files suppresses only the files; a callback is still told. At most one of the two
    // runs, with the disc list taking precedence, and the paths it gets point into the model or
    // its table.
    if (m->disc_count > 1 && m->discs_committed && m->discs) {
        const char* paths[8];
        const int n = m->disc_count < 8 ? m->disc_count : 8;
        for (int i = 0; i < n; ++i) paths[i] = disc_path(m, i);
        m->discs_committed(m->selection_user, paths, n, bios ? bios : "");
    } else if (m->selection_committed) {
        m->selection_committed(m->selection_user, image ? image : "", bios ? bios : "");
    }
}

void launcher_remember_rom(LauncherModel* m) {
    if (!m || m->build_support || m->disc_count > 1 || (m->profile && m->profile->disc_based)) return;
    if (!m->rom.path[0] || !launcher_file_opens(m->rom.path)) return;
    // Each digest the model asks for must have matched; one that is not configured does not stand
    // in the way. The flags are those of the last launcher_select_rom, as nothing is hashed again
    // here.
    if (m->check_crc32 && !m->rom.crc32_match) return;
    if (m->expected_sha256 && m->expected_sha256_count && !m->rom.sha256_match) return;
    if (m->expected_sha1 && m->expected_sha1_count && !m->rom.sha1_match) return;
    std::error_code ec;
    // Stored as an absolute path so that it still holds when the launcher is started from another
    // directory. If that fails, the path is kept as given.
    fs::path full = fs::absolute(fs::path(m->rom.path), ec);
    if (ec) full = m->rom.path;
    const char* name = (m->rom_cfg_name && *m->rom_cfg_name) ? m->rom_cfg_name : "rom.cfg";
    launcher_write_cfg_line(files_dir(m), name, full.lexically_normal().string().c_str());
}

void launcher_export_settings(LauncherModel* m, LauncherSettings* out) {
    if (!m) return;
    // A bytewise copy, so LauncherSettings has to stay trivially copyable. The image is remembered
    // even when `out` is null.
    if (out) std::memcpy(out, &m->settings, sizeof(*out));
    launcher_remember_rom(m);
}

// Reads the first line of a cfg file and accepts it only if it names a regular file that opens. On
// a 0 return `out` is left untouched.
std::int32_t launcher_read_cfg_path(const char* directory, const char* name, char* out, std::size_t size) {
    if (!name || !*name || !out || size == 0) return 0;
    char path[1100];
    if (!launcher_join_path(directory, name, path, sizeof(path))) return 0;
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;
    char line[1024] = {};
    const bool got = std::fgets(line, sizeof(line), f) != nullptr;
    std::fclose(f);
    if (!got) return 0;
    std::size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
    std::error_code ec;
    // A relative path is tested against the working directory, not against `directory`.
    if (!n || !fs::is_regular_file(fs::path(line), ec) || !launcher_file_opens(line)) return 0;
    launcher_copy_text(out, size, line);
    return 1;
}

}  // namespace corvantel
