// Sidecar files of mod state.
#include "mods/sidecars/mod_state_sidecar.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "gba/digest/crc32.h"
#include "platform/file_io.h"

namespace fs = std::filesystem;
namespace platform = corvantel::platform;

namespace {

// Eight characters with no closing NUL, so sizeof gives exactly the eight bytes that are written
// and compared.
constexpr char kMagic[8] = {'G', 'B', 'A', 'M', 'O', 'D', 'S', '1'};
// Version and reserved bits share one word that the reader compares whole, so a file with any
// reserved bit set is refused.
constexpr std::uint32_t kVersionWord = 1;  // version 1, reserved 0

// Always returns false so that a caller can report and return in one statement; a null error is
// allowed.
bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

// Stores the lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
// There is no bounds check, so b must already hold at + 4 bytes.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint32_t v = 0;
    // Widened to 32 unsigned bits before the shift; a plain byte would be promoted to int, and a
    // high byte of 0x80 or more would reach the sign bit.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{b[at + i]} << (8 * i);
    return v;
}

// CRC-32 of the image with its own field counted as zero.
std::uint32_t image_crc(std::vector<std::uint8_t>& image) {
    // The stored field is put back afterwards, so the reader can compare it with the result in
    // either order of evaluation. The image must hold at least the 24-byte header.
    const std::uint32_t stored = get32(image, 20);
    put32(image, 20, 0);
    const std::uint32_t crc = gba::crc32(image.data(), image.size());
    put32(image, 20, stored);
    return crc;
}

// With an empty directory the result is the bare file name, which matches the "." that the writer
// checks in that case.
std::string slot_file(const std::string& directory, const std::string& key, const char* suffix) {
    return (fs::path(directory) / (key + suffix)).string();
}

// The key and directory checks that open both operations.
bool slot_names(const std::string& directory, const std::string& key, std::string& normalised, std::string* error) {
    if (!validate_slot_key(key, &normalised, error)) return false;
    if (is_drive_relative_path(directory)) return fail(error, "mod state: drive-relative sidecar directory rejected");
    return true;
}

}  // namespace

// Accepts 1 to 48 ASCII letters, digits, '-' and '_', and writes the lower-case form to normalised
// only on success. "Slot_1" becomes "slot_1", while "_a" and "a.b" are refused. With no dot or
// slash allowed, a key cannot name a file outside the directory, and keys that differ only in case
// share one file.
bool validate_slot_key(const std::string& key, std::string* normalised, std::string* error) {
    if (!normalised || key.empty() || key.size() > kSidecarMaxKey) return fail(error, "mod state: invalid slot key");
    std::string out;
    for (char ch : key) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += ch;
        else return fail(error, "mod state: slot key contains unsafe characters");
    }
    // out[0] exists here: the key is not empty and each accepted character adds one to out.
    if (out[0] == '-' || out[0] == '_') return fail(error, "mod state: slot key must start alphanumeric");
    *normalised = out;
    return true;
}

// True for "C:" and "C:saves", false for "C:\saves", "C:/saves" and texts under two characters.
// Windows resolves the first kind against the drive's current directory, so the files would land
// in a place that depends on the process.
bool is_drive_relative_path(const std::string& d) {
    if (d.size() < 2) return false;
    const auto c = static_cast<unsigned char>(d[0]);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return letter && d[1] == ':' && (d.size() == 2 || (d[2] != '\\' && d[2] != '/'));
}

// Builds the whole image in memory, writes it to .tmp, moves the present .mods to .bak and renames
// .tmp to .mods. A failure before the moves leaves .mods as it was; between the two renames there
// is no .mods, and the loader falls back to .bak.
bool write_mod_state_sidecar(const std::string& directory, const std::string& key, const std::string& identity,
                             const std::vector<std::uint8_t>& payload, std::string* error) {
    std::string k;
    if (!slot_names(directory, key, k, error)) return false;
    // These are the reader's own limits, so a file it would refuse for size is never written; both
    // sizes also fit their 32-bit fields.
    if (identity.size() > kSidecarMaxIdentity || payload.size() > kSidecarMaxPayload)
        return fail(error, "mod state: sidecar identity or payload too large");
    std::error_code ec;
    fs::create_directories(directory.empty() ? fs::path(".") : fs::path(directory), ec);
    if (ec || !fs::is_directory(directory.empty() ? fs::path(".") : fs::path(directory), ec))
        return fail(error, "mod state: cannot create sidecar directory");

    // Header layout: magic at 0, version word at 8, identity size at 12, payload size at 16, CRC
    // at 20. Identity and payload follow from 24, so 10 and 100 bytes make an image of 134.
    std::vector<std::uint8_t> image(kSidecarHeaderSize);
    std::memcpy(image.data(), kMagic, sizeof kMagic);
    put32(image, 8, kVersionWord);
    put32(image, 12, static_cast<std::uint32_t>(identity.size()));
    put32(image, 16, static_cast<std::uint32_t>(payload.size()));
    image.insert(image.end(), identity.begin(), identity.end());
    image.insert(image.end(), payload.begin(), payload.end());
    // Comes last because the CRC covers the sizes, the identity and the payload.
    put32(image, 20, image_crc(image));

    const std::string current = slot_file(directory, k, ".mods");
    const std::string backup = slot_file(directory, k, ".bak");
    const std::string temp = slot_file(directory, k, ".tmp");
    // A stale temporary file goes first, so a link planted at its name is
    // never written through; the new one is created fresh.
    platform::remove_file(temp);
    const platform::WriteStatus written =
        platform::write_new_file_synced(temp, image.data(), image.size(), platform::kDefaultFileMode);
    // In these two cases this call created no file, so there is nothing to remove; the later
    // statuses can leave a partial one behind.
    if (written == platform::WriteStatus::open_failed || written == platform::WriteStatus::name_taken)
        return fail(error, "mod state: temporary sidecar write failed");
    if (written != platform::WriteStatus::ok) {
        platform::remove_file(temp);
        return fail(error, "mod state: temporary sidecar flush failed");
    }
    if (platform::file_exists(current)) {
        // Frees the backup name first, so the rename does not have to replace an existing file.
        platform::remove_file(backup);
        if (!platform::rename_file(current, backup)) {
            platform::remove_file(temp);
            return fail(error, "mod state: cannot make sidecar backup");
        }
    }
    // On failure the previous state is already under .bak, where the loader finds it. The .tmp
    // file stays until the next write for this key removes it.
    if (!platform::rename_file(temp, current))
        return fail(error, "mod state: atomic sidecar replacement failed (backup retained)");
    // Flushes the directory entry, as a rename can otherwise be lost in a power cut even though
    // the file's data was flushed.
    platform::sync_parent_directory(current);
    return true;
}

// Changes payload only when the result is kSidecarLoaded; every other result leaves it as it was.
int read_mod_state_sidecar(const std::string& path, const std::string& expected_identity,
                           std::vector<std::uint8_t>& payload) {
    if (!platform::file_exists(path)) return kSidecarMissing;
    std::vector<std::uint8_t> image;
    const std::uint64_t limit = kSidecarHeaderSize + kSidecarMaxIdentity + kSidecarMaxPayload;
    if (platform::read_file(path, image, limit) != platform::ReadStatus::ok) return kSidecarInvalid;
    if (image.size() < kSidecarHeaderSize || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0)
        return kSidecarInvalid;
    // Held in 64 bits, so the header plus both sizes cannot wrap in the length test.
    const std::uint64_t identity_size = get32(image, 12);
    const std::uint64_t payload_size = get32(image, 16);
    // The length must match exactly, so a truncated file and one with extra bytes at the end are
    // both invalid.
    if (get32(image, 8) != kVersionWord || identity_size > kSidecarMaxIdentity || payload_size > kSidecarMaxPayload ||
        image.size() != kSidecarHeaderSize + identity_size + payload_size)
        return kSidecarInvalid;
    // Checked ahead of the identity, so a damaged identity text reports an invalid file and not a
    // mismatch.
    if (image_crc(image) != get32(image, 20)) return kSidecarInvalid;
    const auto identity_at = image.begin() + kSidecarHeaderSize;
    const auto payload_at = identity_at + static_cast<std::ptrdiff_t>(identity_size);
    if (std::string(identity_at, payload_at) != expected_identity) return kSidecarIdentityMismatch;
    payload.assign(payload_at, image.end());
    return kSidecarLoaded;
}

bool load_mod_state_sidecar(const std::string& directory, const std::string& key, const std::string& expected_identity,
                            std::vector<std::uint8_t>* payload, std::string* error) {
    if (!payload) return fail(error, "mod state: null payload output");
    std::string k;
    if (!slot_names(directory, key, k, error)) return false;
    const int current = read_mod_state_sidecar(slot_file(directory, k, ".mods"), expected_identity, *payload);
    if (current == kSidecarLoaded) return true;
    if (current == kSidecarIdentityMismatch) return fail(error, "mod state: sidecar identity mismatch");
    const int backup = read_mod_state_sidecar(slot_file(directory, k, ".bak"), expected_identity, *payload);
    if (backup == kSidecarLoaded) return true;
    if (backup == kSidecarIdentityMismatch) return fail(error, "mod state: backup identity mismatch");
    return fail(error, "mod state: no valid sidecar slot");
}
