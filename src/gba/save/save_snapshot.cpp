// "SAV0" payload: the EEPROM part, then the Flash part, then the SRAM part.
// The payload is outside input, so it is read whole into a staging record
// and checked against the chip kinds before any field of the chips changes.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "gba/save/save_chips.h"

namespace gba {
namespace {

// Serialises the save chips' state and restores it without letting a refused payload touch the
// live fields. write_snapshot appends the fields in one fixed order, and read_staged takes them
// back in that same order into a Staged record. stage then runs the checks on each part the
// payload holds, and read_snapshot copies the record into the chips once they have passed.
// check_snapshot takes the same route but drops the record. A payload may also end cleanly after
// the EEPROM or the Flash part, and the parts that did not come then keep their present values in
// the chips.
constexpr std::uint32_t kMaxRequestBits = 2 + 14 + 64;  // longest request still waiting for its stop bit
constexpr std::uint32_t kMaxFlashBytes = 131072;
constexpr std::uint32_t kMaxSramBytes = 65536;
constexpr std::uint32_t kAnswerBits = 68;

// The mask limits the block number and the width is the number of address bits in a request, so
// the two need not agree. The larger chip has 8192 / 8 = 1024 blocks, hence mask 1023, yet takes
// 14 address bits. The smaller has 512 / 8 = 64 blocks, and 6 bits cover them exactly.
struct EepromGeometry {
    std::uint64_t size;
    std::uint32_t addr_bits;
    std::uint32_t addr_mask;
};

// Absent (as constructed) or one of the two real chips.
constexpr EepromGeometry kEepromGeometries[] = {{0, 0, 0}, {512, 6, 63}, {8192, 14, 1023}};

// has_flash and has_sram tell a payload that ended before a part from one that holds the part but
// describes an absent chip. The first leaves the live chip alone, the second overwrites it.
struct Staged {
    std::uint8_t eeprom_present = 0;
    std::uint8_t dirty = 0;
    std::uint64_t eeprom_size = 0;
    std::uint32_t eeprom_addr_bits = 0;
    std::uint32_t eeprom_addr_mask = 0;
    // Held at full capacity whatever eeprom_size says, so the payload carries no byte count for
    // this image.
    std::array<std::uint8_t, SaveChips::kEepromCapacity> eeprom{};
    // One request bit per byte, in the order received; check_eeprom refuses values above 1.
    std::vector<std::uint8_t> eeprom_bits;
    std::uint8_t eeprom_reading = 0;
    std::uint32_t eeprom_read_addr = 0;
    std::uint32_t eeprom_read_index = 0;

    bool has_flash = false;
    std::uint8_t flash_present = 0;
    std::uint64_t flash_size = 0;
    std::uint32_t flash_banks = 0;
    std::uint8_t flash_maker = 0;
    std::uint8_t flash_device = 0;
    std::uint8_t flash_state = 0;
    std::uint8_t flash_id_mode = 0;
    std::uint8_t flash_bank = 0;
    std::vector<std::uint8_t> flash;

    bool has_sram = false;
    std::uint8_t sram_present = 0;
    std::uint64_t sram_size = 0;
    std::vector<std::uint8_t> sram;
};

// Returns false so that a check can refuse and leave in one statement. A null error skips the
// formatting, and text beyond 199 characters is cut off by vsnprintf.
bool refuse(std::string* error, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool refuse(std::string* error, const char* fmt, ...) {
    if (error) {
        char text[200];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        *error = std::string("snapshot: SAV0 refused: ") + text;
    }
    return false;
}

// A block whose bytes are not all there is zero-filled and ends the
// payload: the reader's plain block rule would leave the cursor in place
// and read the image bytes as the sizes and flags that follow.
void read_image(SnapshotReader& in, std::uint8_t* dst, std::size_t size) {
    // An empty vector may hand over a null pointer, so nothing is filled or read for it.
    if (size == 0) return;
    if (in.remaining() < size) {
        std::fill(dst, dst + size, 0);
        in.ok = false;
        in.cur = in.end;
        return;
    }
    in.read_block(dst, size);
}

// Count first, checked before anything is allocated; then the bytes.
bool read_vector(SnapshotReader& in, std::vector<std::uint8_t>& out, std::uint32_t limit, std::uint8_t fill,
                 const char* what, std::string* error) {
    // The count comes from the payload and could ask for nearly 4 GiB, which is why the limit is
    // applied ahead of assign.
    const std::uint32_t count = in.read_u32();
    if (count > limit) return refuse(error, "%s holds %" PRIu32 " bytes, more than %" PRIu32, what, count, limit);
    out.assign(count, fill);
    read_image(in, out.data(), out.size());
    return true;
}

// The order of reads is the format: it must match write_snapshot field for field, because the
// payload has no tags that would reveal a shift.
bool read_staged(SnapshotReader& in, Staged& s, std::string* error) {
    s.eeprom_present = in.read_bool();
    s.dirty = in.read_bool();
    s.eeprom_size = in.read_u64();
    s.eeprom_addr_bits = in.read_u32();
    s.eeprom_addr_mask = in.read_u32();
    read_image(in, s.eeprom.data(), s.eeprom.size());
    if (!read_vector(in, s.eeprom_bits, kMaxRequestBits, 0, "EEPROM request", error)) return false;
    s.eeprom_reading = in.read_bool();
    s.eeprom_read_addr = in.read_u32();
    s.eeprom_read_index = in.read_u32();
    // The ok test matters here. A block that was cut short also leaves nothing remaining, and must
    // not pass for a payload that ends cleanly after the EEPROM part.
    if (in.ok && in.remaining() == 0) return true;  // EEPROM-only payload

    s.has_flash = true;
    s.flash_present = in.read_bool();
    s.flash_size = in.read_u64();
    s.flash_banks = in.read_u32();
    s.flash_maker = in.read_u8();
    s.flash_device = in.read_u8();
    s.flash_state = in.read_u8();
    s.flash_id_mode = in.read_bool();
    s.flash_bank = in.read_u8();
    if (!read_vector(in, s.flash, kMaxFlashBytes, 0xFF, "Flash image", error)) return false;
    // The same clean end, now for a payload without an SRAM part.
    if (in.ok && in.remaining() == 0) return true;

    s.has_sram = true;
    s.sram_present = in.read_bool();
    s.sram_size = in.read_u64();
    return read_vector(in, s.sram, kMaxSramBytes, 0xFF, "SRAM image", error);
}

// The size selects the row that width and mask must equal. Size 0 selects the absent row, so both
// must then be 0, and the read address below can only be 0 as well.
bool check_eeprom(const Staged& s, std::string* error) {
    const EepromGeometry* geometry = nullptr;
    for (const EepromGeometry& g : kEepromGeometries)
        if (g.size == s.eeprom_size) geometry = &g;
    if (!geometry) return refuse(error, "EEPROM size %" PRIu64 " is not 512 or 8192 bytes", s.eeprom_size);
    if (s.eeprom_present && s.eeprom_size == 0) return refuse(error, "EEPROM present without a size");
    if (s.eeprom_addr_bits != geometry->addr_bits || s.eeprom_addr_mask != geometry->addr_mask)
        return refuse(error, "EEPROM address width %" PRIu32 " and mask %" PRIu32 " do not fit a %" PRIu64 "-byte chip",
                      s.eeprom_addr_bits, s.eeprom_addr_mask, s.eeprom_size);

    const std::size_t held = s.eeprom_bits.size();
    for (std::uint8_t bit : s.eeprom_bits)
        if (bit > 1) return refuse(error, "EEPROM request bit is %u, not 0 or 1", bit);
    // With fewer than two bits the command is not known yet, so there is no length to hold the
    // request to.
    if (held >= 2) {
        if (s.eeprom_bits[0] != 1) return refuse(error, "EEPROM request does not start with a read or write command");
        // A second bit of 1 is a read, which carries only the address; 0 is a write, which adds 64
        // data bits. For the 8192-byte chip that allows 2 + 14 = 16 bits for a read and 80 for a
        // write; for the 512-byte chip, 8 and 72.
        const std::size_t longest = 2 + std::size_t{s.eeprom_addr_bits} + (s.eeprom_bits[1] ? 0 : 64);
        if (held > longest) return refuse(error, "EEPROM request of %zu bits is past its end (%zu)", held, longest);
    }
    // Positions 0 to 67 are accepted while an answer is being read out; otherwise the position has
    // to be 0.
    if (s.eeprom_read_index > (s.eeprom_reading ? kAnswerBits - 1 : 0))
        return refuse(error, "EEPROM answer position %" PRIu32 " out of range", s.eeprom_read_index);
    // The address counts bytes but must start an 8-byte block. The last one accepted on the
    // 8192-byte chip is 1023 * 8 = 8184, whose block ends exactly at the chip's end.
    if (s.eeprom_read_addr % 8 != 0 || s.eeprom_read_addr / 8 > s.eeprom_addr_mask)
        return refuse(error, "EEPROM read address 0x%" PRIX32 " is not a block of the chip", s.eeprom_read_addr);
    return true;
}

// Size, bank count, id and image length describe the same chip and are checked against each other,
// so that later code can index the image by bank.
bool check_flash(const Staged& s, std::string* error) {
    if (s.flash_size == 0) {
        if (s.flash_present) return refuse(error, "Flash present without a size");
        // Without a chip a bank count of 0 or 1 is accepted.
        if (s.flash_banks > 1) return refuse(error, "Flash bank count %" PRIu32 " without a chip", s.flash_banks);
    } else {
        if (s.flash_size != 65536 && s.flash_size != 131072)
            return refuse(error, "Flash size %" PRIu64 " is not 64 KiB or 128 KiB", s.flash_size);
        if (s.flash_banks != s.flash_size / SaveChips::kFlashBankSize)
            return refuse(error, "Flash bank count %" PRIu32 " does not fit %" PRIu64 " bytes", s.flash_banks,
                          s.flash_size);
        if (!SaveChips::flash_id_known(s.flash_maker, s.flash_device, s.flash_size))
            return refuse(error, "Flash id %02X/%02X is not a %" PRIu64 "-byte chip", s.flash_maker, s.flash_device,
                          s.flash_size);
    }
    if (s.flash.size() != s.flash_size)
        return refuse(error, "Flash image of %zu bytes for a %" PRIu64 "-byte chip", s.flash.size(), s.flash_size);
    if (s.flash_state > 7) return refuse(error, "Flash command state %u out of range", s.flash_state);
    // The lower bound of 1 lets bank 0 through when there is no chip and the count is 0. With two
    // banks, 0 and 1 pass.
    if (s.flash_bank >= std::max<std::uint32_t>(s.flash_banks, 1))
        return refuse(error, "Flash bank %u out of range", s.flash_bank);
    return true;
}

// The image length must equal the size, so an absent chip (size 0) needs an empty image.
bool check_sram(const Staged& s, std::string* error) {
    if (s.sram_size != 0 && s.sram_size != 32768 && s.sram_size != 65536)
        return refuse(error, "SRAM size %" PRIu64 " is not 32 KiB or 64 KiB", s.sram_size);
    if (s.sram_present && s.sram_size == 0) return refuse(error, "SRAM present without a size");
    if (s.sram.size() != s.sram_size)
        return refuse(error, "SRAM image of %zu bytes for a %" PRIu64 "-byte chip", s.sram.size(), s.sram_size);
    return true;
}

bool stage(SnapshotReader& in, Staged& s, std::string* error) {
    if (!read_staged(in, s, error)) return false;
    if (!check_eeprom(s, error)) return false;
    if (s.has_flash && !check_flash(s, error)) return false;
    if (s.has_sram && !check_sram(s, error)) return false;
    return true;
}

}  // namespace

// Writes all three parts even for absent chips, whose vectors go out as a count followed by their
// bytes. A field added here needs its read at the same place in read_staged.
void SaveChips::write_snapshot(std::vector<std::uint8_t>& out) const {
    append_u8(out, eeprom_present);
    append_u8(out, dirty);
    append_u64_le(out, eeprom_size);
    append_u32_le(out, eeprom_addr_bits);
    append_u32_le(out, eeprom_addr_mask);
    append_bytes(out, eeprom.data(), eeprom.size());
    append_u32_le(out, static_cast<std::uint32_t>(eeprom_bits.size()));
    append_bytes(out, eeprom_bits.data(), eeprom_bits.size());
    append_u8(out, eeprom_reading);
    append_u32_le(out, eeprom_read_addr);
    append_u32_le(out, eeprom_read_index);

    append_u8(out, flash_present);
    append_u64_le(out, flash_size);
    append_u32_le(out, flash_banks);
    append_u8(out, flash_maker);
    append_u8(out, flash_device);
    append_u8(out, flash_state);
    append_u8(out, flash_id_mode);
    append_u8(out, flash_bank);
    append_u32_le(out, static_cast<std::uint32_t>(flash.size()));
    append_bytes(out, flash.data(), flash.size());

    append_u8(out, sram_present);
    append_u64_le(out, sram_size);
    append_u32_le(out, static_cast<std::uint32_t>(sram.size()));
    append_bytes(out, sram.data(), sram.size());
}

// The reader is taken by value, so the caller's cursor stays where it was and the same payload can
// be read afterwards.
bool SaveChips::check_snapshot(SnapshotReader in, std::string* error) {
    Staged s;
    return stage(in, s, error);
}

bool SaveChips::read_snapshot(SnapshotReader& in, std::string* error) {
    // Work goes on in a copy: on refusal the caller's reader keeps its position and just has ok
    // cleared, and on success it moves past what was read.
    SnapshotReader cursor = in;
    Staged s;
    if (!stage(cursor, s, error)) {
        in.ok = false;
        return false;
    }
    in = cursor;

    eeprom_present = s.eeprom_present;
    dirty = s.dirty;
    eeprom_size = s.eeprom_size;
    eeprom_addr_bits = s.eeprom_addr_bits;
    eeprom_addr_mask = s.eeprom_addr_mask;
    eeprom = s.eeprom;
    eeprom_bits = std::move(s.eeprom_bits);
    eeprom_reading = s.eeprom_reading;
    eeprom_read_addr = s.eeprom_read_addr;
    eeprom_read_index = s.eeprom_read_index;
    if (s.has_flash) {
        flash_present = s.flash_present;
        flash_size = s.flash_size;
        flash_banks = s.flash_banks;
        flash_maker = s.flash_maker;
        flash_device = s.flash_device;
        flash_state = s.flash_state;
        flash_id_mode = s.flash_id_mode;
        flash_bank = s.flash_bank;
        flash = std::move(s.flash);
    }
    if (s.has_sram) {
        sram_present = s.sram_present;
        sram_size = s.sram_size;
        sram = std::move(s.sram);
    }
    return true;
}

}  // namespace gba
