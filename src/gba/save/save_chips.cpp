/*
 * Sets up the cartridge's save chips, moves whole images in and out of them, and serves SRAM
 * accesses. A chip must be enabled before its image is loaded, because enabling fixes its size and
 * erases it, and loading refuses an absent chip or an image that is too large. The chips share one
 * dirty flag and one change counter: enabling or loading clears the flag but leaves the counter
 * running. Hosts that deal with a single file use the image functions, which follow present_type.
 */
#include "gba/save/save_chips.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace gba {
namespace {

constexpr std::size_t kSramSmall = 32768;
constexpr std::size_t kSramLarge = 65536;
constexpr std::size_t kFlashSmall = 65536;
constexpr std::size_t kFlashLarge = 131072;

struct FlashChipId {
    std::uint8_t maker;
    std::uint8_t device;
    std::uint64_t size;
};

// Chips found on GBA cartridges that share the Macronix-style command set.
// (Atmel parts write 128-byte pages and are not modelled.)
constexpr FlashChipId kFlashChips[] = {
    {0xC2, 0x1C, kFlashSmall},  // Macronix MX29L512
    {0x32, 0x1B, kFlashSmall},  // Panasonic MN63F805MNP
    {0xBF, 0xD4, kFlashSmall},  // SST 39VF512
    {0xC2, 0x09, kFlashLarge},  // Macronix MX29L010
    {0x62, 0x13, kFlashLarge},  // Sanyo LE26FV10N1TS
};

// A file shorter than the chip leaves the rest erased.
void copy_image(std::uint8_t* dst, std::size_t capacity, const std::uint8_t* data, std::size_t size) {
    // Erasing the whole destination first is what fills the tail of a short file. The size is not
    // checked here, so callers must have compared it with the capacity.
    std::memset(dst, 0xFF, capacity);
    // With size 0 the pointer may be null, which memcpy does not allow even for zero bytes.
    if (size != 0) std::memcpy(dst, data, size);
}

}  // namespace

// The array starts as zeros, while an erased chip reads 0xFF.
SaveChips::SaveChips() { eeprom.fill(0xFF); }

// Must be called for changes to stored data only; protocol state such as the flash bank does not
// count.
void SaveChips::note_change() {
    ++write_count;
    dirty = 1;
}

void SaveChips::enable_sram(std::size_t size) {
    sram_present = 1;
    // Any size other than the two known ones falls back to 32 KiB.
    sram_size = (size == kSramSmall || size == kSramLarge) ? size : kSramSmall;
    sram.assign(sram_size, 0xFF);
    dirty = 0;
}

// Real EEPROMs come in two sizes only: 512 bytes with 6-bit requests and
// 8 KiB with 14-bit requests (of which ten bits select a block). Any size a
// host asks for becomes the chip that holds it.
void SaveChips::enable_eeprom(std::size_t size) {
    eeprom_present = 1;
    // Size 0 is deliberately left out here and takes the large chip, which is what enable_for
    // relies on.
    if (size >= 1 && size <= kEepromSmall) {
        eeprom_size = kEepromSmall;
        eeprom_addr_bits = 6;
        eeprom_addr_mask = 63;
    } else {
        eeprom_size = kEepromCapacity;
        eeprom_addr_bits = 14;
        // Ten bits select 1024 blocks of 8 bytes, which is exactly the 8192-byte capacity.
        eeprom_addr_mask = 1023;
    }
    eeprom.fill(0xFF);
    // A request or answer still under way belongs to the previous chip and must not continue on
    // the new one.
    eeprom_clear_request();
    eeprom_end_read();
    eeprom_read_addr = 0;
    dirty = 0;
}

void SaveChips::enable_flash(std::size_t size) {
    flash_present = 1;
    // Only exactly 64 KiB gives the small chip; every other size becomes 128 KiB with two banks.
    // Both default ids are in kFlashChips for their size.
    if (size == kFlashSmall) {
        flash_size = kFlashSmall;
        flash_banks = 1;
        flash_device = 0x1C;
    } else {
        flash_size = kFlashLarge;
        flash_banks = 2;
        flash_device = 0x09;
    }
    flash_maker = 0xC2;
    flash.assign(flash_size, 0xFF);
    flash_state = 0;
    flash_id_mode = 0;
    flash_bank = 0;
    dirty = 0;
}

void SaveChips::enable_for(SaveType type) {
    switch (type) {
        case SaveType::Sram: enable_sram(kSramSmall); break;
        case SaveType::Flash64K: enable_flash(kFlashSmall); break;
        case SaveType::Flash128K: enable_flash(kFlashLarge); break;
        case SaveType::Eeprom: enable_eeprom(0); break;
        default: break;
    }
}

// Size is part of the match, so 0xC2/0x09 is known for 128 KiB but not for 64 KiB.
bool SaveChips::flash_id_known(std::uint8_t maker, std::uint8_t device, std::uint64_t size) {
    return std::any_of(std::begin(kFlashChips), std::end(kFlashChips),
                       [&](const FlashChipId& c) { return c.maker == maker && c.device == device && c.size == size; });
}

bool SaveChips::set_flash_id(std::uint8_t maker, std::uint8_t device) {
    // Needs the flash enabled first, as its size decides which ids are accepted. A refused pair
    // leaves the current id in place, and enabling the flash again restores the default.
    if (!flash_present || !flash_id_known(maker, device, flash_size)) return false;
    flash_maker = maker;
    flash_device = device;
    return true;
}

bool SaveChips::load_sram(const std::uint8_t* data, std::size_t size) {
    // A null pointer with size 0 is accepted and leaves the chip erased. All checks come before
    // the copy, so a refused image changes nothing. The last one matters because the size and the
    // buffer are separate public fields.
    if (!sram_present || (data == nullptr && size != 0) || size > sram_size || sram.size() != sram_size) return false;
    copy_image(sram.data(), sram.size(), data, size);
    dirty = 0;
    return true;
}

bool SaveChips::load_eeprom(const std::uint8_t* data, std::size_t size) {
    // The limit is the current chip size, so an 8 KiB image is refused while the chip is set to
    // 512 bytes.
    if (!eeprom_present || (data == nullptr && size != 0) || size > eeprom_size || size > kEepromCapacity) return false;
    // The whole 8 KiB array is refilled even for a small chip, so no old bytes remain past its
    // end.
    copy_image(eeprom.data(), eeprom.size(), data, size);
    eeprom_clear_request();
    eeprom_end_read();
    eeprom_read_addr = 0;
    dirty = 0;
    return true;
}

bool SaveChips::load_flash(const std::uint8_t* data, std::size_t size) {
    if (!flash_present || (data == nullptr && size != 0) || size > flash_size || flash.size() != flash_size)
        return false;
    copy_image(flash.data(), flash.size(), data, size);
    // Bank, command state and ID mode return to their starting values, so a half-entered command
    // cannot act on the new image. The chip id is kept.
    flash_bank = 0;
    flash_state = 0;
    flash_id_mode = 0;
    dirty = 0;
    return true;
}

std::vector<std::uint8_t> SaveChips::export_sram() const {
    if (!sram_present) return {};
    return sram;
}

std::vector<std::uint8_t> SaveChips::export_eeprom() const {
    if (!eeprom_present) return {};
    // The array has a fixed 8 KiB, so only the part the chip really has is exported: 512 bytes for
    // the small one.
    const std::size_t n = std::min<std::uint64_t>(eeprom_size, kEepromCapacity);
    return std::vector<std::uint8_t>(eeprom.begin(), eeprom.begin() + n);
}

std::vector<std::uint8_t> SaveChips::export_flash() const {
    if (!flash_present) return {};
    return flash;
}

// The test order decides when several chips are enabled; export_image and load_image both go
// through it, so they address the same chip.
SaveType SaveChips::present_type() const {
    if (sram_present) return SaveType::Sram;
    if (flash_present) return flash_size == kFlashSmall ? SaveType::Flash64K : SaveType::Flash128K;
    if (eeprom_present) return SaveType::Eeprom;
    return SaveType::Unknown;
}

std::vector<std::uint8_t> SaveChips::export_image() const {
    switch (present_type()) {
        case SaveType::Sram: return export_sram();
        case SaveType::Flash64K:
        case SaveType::Flash128K: return export_flash();
        case SaveType::Eeprom: return export_eeprom();
        default: return {};
    }
}

bool SaveChips::load_image(const std::uint8_t* data, std::size_t size) {
    switch (present_type()) {
        case SaveType::Sram: return load_sram(data, size);
        case SaveType::Flash64K:
        case SaveType::Flash128K: return load_flash(data, size);
        case SaveType::Eeprom: return load_eeprom(data, size);
        default: return false;
    }
}

// The chip answers at every offset of the save region, repeating its size.
std::uint32_t SaveChips::sram_read8(std::uint32_t offset) const {
    if (!sram_present || sram.empty()) return 0xFFFFFFFFu;
    // With 32 KiB, offset 0x8001 reads byte 1.
    return sram[offset % sram.size()];
}

void SaveChips::sram_write8(std::uint32_t offset, std::uint8_t value) {
    if (!sram_present || sram.empty()) return;
    std::uint8_t& slot = sram[offset % sram.size()];
    // Writing the value already stored leaves the dirty flag and the counter alone.
    if (slot == value) return;
    slot = value;
    note_change();
}

}  // namespace gba
