#pragma once
// Battery-backed save memory of the cartridge: SRAM, a serial EEPROM and a
// Flash chip with its command protocol. The bus routes guest accesses here
// (save offsets are address - 0x0E000000); DMA channel 3 tells the EEPROM
// its address width. The battery-save file is the raw chip image.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gba/cart/save_type.h"
#include "platform/snapshot/snapshot_section.h"

namespace gba {

class SaveChips {
public:
    static constexpr std::size_t kEepromCapacity = 8192;
    static constexpr std::size_t kEepromSmall = 512;
    static constexpr std::size_t kFlashBankSize = 0x10000;

    SaveChips();
    ~SaveChips() = default;

    // --- set-up and battery-save images (session host) ---
    void enable_sram(std::size_t size);
    void enable_eeprom(std::size_t size);
    void enable_flash(std::size_t size);
    // Enables the chip that a detected or configured save type names, at its
    // natural size (EEPROM starts at 8 KiB and learns its width from DMA).
    // Unknown enables nothing.
    void enable_for(SaveType type);

    // Answers other than the default Macronix ids; only ids of real chips of
    // the enabled size are taken (see flash_id_known).
    bool set_flash_id(std::uint8_t maker, std::uint8_t device);
    static bool flash_id_known(std::uint8_t maker, std::uint8_t device, std::uint64_t size);

    bool load_sram(const std::uint8_t* data, std::size_t size);
    bool load_eeprom(const std::uint8_t* data, std::size_t size);
    bool load_flash(const std::uint8_t* data, std::size_t size);

    std::vector<std::uint8_t> export_sram() const;
    std::vector<std::uint8_t> export_eeprom() const;
    std::vector<std::uint8_t> export_flash() const;

    // The chip the bus would serve (SRAM before Flash, as the bus decides;
    // then EEPROM), and its image, for a host that handles one file.
    SaveType present_type() const;
    std::vector<std::uint8_t> export_image() const;
    bool load_image(const std::uint8_t* data, std::size_t size);

    // --- bus side ---
    std::uint32_t sram_read8(std::uint32_t offset) const;
    void sram_write8(std::uint32_t offset, std::uint8_t value);
    std::uint32_t flash_read8(std::uint32_t offset) const;
    void flash_write8(std::uint32_t offset, std::uint8_t value);
    void eeprom_write_bit(std::uint32_t value);
    std::uint32_t eeprom_read_bit();

    // --- DMA side ---
    bool eeprom_learn_size(std::uint32_t units);

    // --- EEPROM protocol steps ---
    std::uint32_t eeprom_request_address() const;
    std::uint32_t eeprom_begin_read();
    void eeprom_commit_write();

    // --- "SAV0" payload ---
    void write_snapshot(std::vector<std::uint8_t>& out) const;
    // Checks the whole payload against the chip kinds first; an inconsistent
    // payload is refused (false, message in `error`, reader's ok cleared)
    // and nothing changes. A short payload follows the reader's zero rule.
    bool read_snapshot(SnapshotReader& in, std::string* error = nullptr);
    // The same checks without applying anything (the reader is a copy).
    static bool check_snapshot(SnapshotReader in, std::string* error = nullptr);

    // --- state (field order as the chips' record) ---
    std::uint8_t sram_present = 0;
    std::uint64_t sram_size = 0;
    std::vector<std::uint8_t> sram;
    std::uint8_t eeprom_present = 0;
    std::uint8_t dirty = 0;         // any chip's stored data changed since enable/load/flush
    std::uint64_t write_count = 0;  // stored-data changes; not in the snapshot
    std::uint64_t eeprom_size = 0;
    std::uint32_t eeprom_addr_bits = 0;
    std::uint32_t eeprom_addr_mask = 0;
    std::array<std::uint8_t, kEepromCapacity> eeprom{};
    std::vector<std::uint8_t> eeprom_bits;  // request bits, oldest first, 0 or 1 each
    std::uint8_t eeprom_reading = 0;
    std::uint32_t eeprom_read_addr = 0;
    std::uint32_t eeprom_read_index = 0;
    std::uint8_t flash_present = 0;
    std::uint64_t flash_size = 0;
    std::uint32_t flash_banks = 1;
    std::uint8_t flash_maker = 0xC2;
    std::uint8_t flash_device = 0x09;
    std::uint8_t flash_state = 0;
    std::uint8_t flash_id_mode = 0;
    std::uint8_t flash_bank = 0;
    std::vector<std::uint8_t> flash;

private:
    void note_change();
    void eeprom_end_read();
    void eeprom_clear_request();
};

}  // namespace gba
