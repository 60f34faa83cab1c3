/*
 * Decodes the fixed-offset fields at the start of a cartridge image and decides whether they form
 * an acceptable header. One size check up front covers the fixed-offset reads, after which the
 * fields are filled in before any verdict. A rejected header therefore still carries its decoded
 * values, along with the message of the first check that failed.
 */
#include "gba/cart/cartridge_header.h"

namespace gba {
namespace {

constexpr std::size_t kLogoBegin = 0x04;
constexpr std::size_t kLogoEnd = 0xA0;
constexpr std::size_t kTitleOffset = 0xA0;
constexpr std::size_t kTitleLength = 12;
constexpr std::size_t kGameCodeOffset = 0xAC;
constexpr std::size_t kMakerCodeOffset = 0xB0;
constexpr std::size_t kFixedByteOffset = 0xB2;
constexpr std::size_t kUnitCodeOffset = 0xB3;
constexpr std::size_t kVersionOffset = 0xBC;
constexpr std::size_t kComplementOffset = 0xBD;
constexpr std::uint8_t kFixedByte = 0x96;
// A logo area with more blank bytes than this is no real logo.
constexpr int kMaxBlankLogoBytes = 140;

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// ARM B or BL with the condition "always".
inline bool is_always_branch(std::uint32_t word) { return (word >> 28) == 0xE && (word & 0x0E000000u) == 0x0A000000u; }

inline std::uint32_t branch_target(std::uint32_t word) {
    std::uint32_t offset = word & 0x00FFFFFFu;
    // Sign-extends the 24-bit word offset so that backward branches work: 0xEAFFFFFE gives -2
    // words and lands on 0x08000000.
    if (offset & 0x00800000u) offset |= 0xFF000000u;
    // Offsets count words from the ARM program counter, which reads 8 bytes past the branch, here
    // placed at 0x08000000. 0xEA00002E gives 0x2E * 4 + 0x08000008 = 0x080000C0.
    return offset * 4u + 0x08000008u;
}

bool logo_is_plausible(const std::uint8_t* rom) {
    int zeros = 0;
    int ones = 0;
    for (std::size_t i = kLogoBegin; i < kLogoEnd; ++i) {
        zeros += rom[i] == 0x00;
        ones += rom[i] == 0xFF;
    }
    // Zeros and 0xFF bytes are limited separately over the 156 bytes, so 141 of either kind fails,
    // but a mixture of both can pass. The bytes are not compared with a reference logo.
    return zeros <= kMaxBlankLogoBytes && ones <= kMaxBlankLogoBytes;
}

std::string parse_title(const std::uint8_t* rom) {
    const std::uint8_t* title = rom + kTitleOffset;
    std::size_t length = kTitleLength;
    while (length > 0 && (title[length - 1] == 0x00 || title[length - 1] == 0x20)) --length;
    // The field has no guaranteed terminator, so the length is passed explicitly. Only trailing
    // NULs and spaces are cut; inner ones stay, and a blank field gives an empty title.
    return std::string(reinterpret_cast<const char*>(title), length);
}

std::uint8_t header_complement(const std::uint8_t* rom) {
    unsigned sum = 0x19;
    for (std::size_t i = kTitleOffset; i <= kVersionOffset; ++i) sum += rom[i];
    // Negates the low byte of 0x19 plus bytes 0xA0 to 0xBC, leaving out the stored complement at
    // 0xBD. If only the 0x96 at 0xB2 is nonzero, the sum is 0xAF and the result 0x51.
    return static_cast<std::uint8_t>(0u - sum);
}

}  // namespace

CartridgeHeader parse_cartridge_header(const std::uint8_t* rom, std::size_t size) {
    CartridgeHeader h;
    if (rom == nullptr || size < kCartridgeHeaderSize) {
        h.error = "rom smaller than header (need at least 0xC0 bytes)";
        return h;
    }

    h.entry_word = load_le32(rom);
    if (is_always_branch(h.entry_word)) {
        h.entry_target = branch_target(h.entry_word);
        h.entry_is_branch = 1;
    }
    h.logo_plausible = logo_is_plausible(rom) ? 1 : 0;
    h.title = parse_title(rom);
    // Copied as raw bytes with a fixed length, so NULs or unprintable characters end up in the
    // string.
    h.game_code.assign(reinterpret_cast<const char*>(rom + kGameCodeOffset), 4);
    h.maker_code.assign(reinterpret_cast<const char*>(rom + kMakerCodeOffset), 2);
    h.fixed_byte = rom[kFixedByteOffset];
    h.unit_code = rom[kUnitCodeOffset];
    h.version = rom[kVersionOffset];
    h.complement = rom[kComplementOffset];
    h.computed_complement = header_complement(rom);
    h.complement_ok = h.complement == h.computed_complement ? 1 : 0;
    // Gets the whole image and its size, not just the header bytes.
    h.save_type = detect_save_type(rom, size, &h.save_signature_offset, &h.save_signature);

    // The complement and the logo are reported but never reject a header.
    if (!h.entry_is_branch) {
        h.error = "entry word is not an ARM B/BL";
    } else if (h.fixed_byte != kFixedByte) {
        h.error = "fixed byte 0xB2 != 0x96";
    } else if (h.unit_code != 0) {
        h.error = "main unit code != 0";
    } else {
        h.valid = 1;
    }
    return h;
}

}  // namespace gba
