// Serial EEPROM: requests arrive one bit per bus write (2-bit command,
// address most significant bit first, 64 data bits for a write, a stop
// bit); a read is answered with four dummy bits and then 64 data bits.
#include "gba/save/save_chips.h"

#include <algorithm>

namespace gba {
namespace {

constexpr std::uint32_t kDummyBits = 4;
constexpr std::uint32_t kDataBits = 64;
constexpr std::uint32_t kAnswerBits = kDummyBits + kDataBits;  // 68

}  // namespace

void SaveChips::eeprom_clear_request() { eeprom_bits.clear(); }

void SaveChips::eeprom_end_read() {
    eeprom_reading = 0;
    eeprom_read_index = 0;
}

// Skips the two command bits and gathers the address from those after them. The mask drops the
// upper bits of a wide request: of 14 bits only the low ten select a block. The result counts
// 8-byte blocks, which is why callers multiply it by 8.
std::uint32_t SaveChips::eeprom_request_address() const {
    std::uint32_t address = 0;
    const std::size_t end = std::min<std::size_t>(eeprom_bits.size(), 2 + std::size_t{eeprom_addr_bits});
    for (std::size_t i = 2; i < end; ++i) address = (address << 1) | (eeprom_bits[i] & 1u);
    return address & eeprom_addr_mask;
}

std::uint32_t SaveChips::eeprom_begin_read() {
    eeprom_read_addr = eeprom_request_address() * 8;
    eeprom_reading = 1;
    eeprom_read_index = 0;
    // The address has to be taken before this clears the bits it is decoded from.
    eeprom_clear_request();
    return eeprom_read_addr;
}

void SaveChips::eeprom_commit_write() {
    const std::uint32_t base = eeprom_request_address() * 8;
    const std::size_t first_data = 2 + std::size_t{eeprom_addr_bits};
    for (std::uint32_t byte = 0; byte < 8; ++byte) {
        std::uint8_t value = 0;
        for (std::uint32_t bit = 0; bit < 8; ++bit) {
            const std::size_t at = first_data + byte * 8 + bit;
            // Data bits come most significant first, and bits that were not received count as 0.
            value = static_cast<std::uint8_t>((value << 1) | (at < eeprom_bits.size() ? eeprom_bits[at] & 1 : 0));
        }
        const std::uint64_t pos = std::uint64_t{base} + byte;
        if (pos >= eeprom_size || pos >= kEepromCapacity) continue;
        // Unchanged bytes are passed over, so rewriting the same block does not mark the save as
        // dirty.
        if (eeprom[pos] == value) continue;
        eeprom[pos] = value;
        note_change();
    }
    eeprom_clear_request();
    eeprom_end_read();
}

// Collects bits until the request has its full length, then runs it at once. With 6 address bits a
// read takes 2 + 6 + 1 = 9 bits and a write 73; with 14 they take 17 and 81. The final stop bit is
// counted but its value is not checked.
void SaveChips::eeprom_write_bit(std::uint32_t value) {
    if (!eeprom_present) return;
    eeprom_bits.push_back(static_cast<std::uint8_t>(value & 1));
    const std::size_t held = eeprom_bits.size();
    if (held < 2) return;
    if (eeprom_bits[0] == 0) {  // 00 and 01 are no requests: start over
        eeprom_clear_request();
        eeprom_end_read();
        return;
    }
    const std::size_t address_end = 2 + std::size_t{eeprom_addr_bits};
    if (eeprom_bits[1] == 1) {
        if (held >= address_end + 1) eeprom_begin_read();
    } else {
        if (held >= address_end + kDataBits + 1) eeprom_commit_write();
    }
}

std::uint32_t SaveChips::eeprom_read_bit() {
    if (!eeprom_present || !eeprom_reading) return 1;  // ready
    const std::uint32_t i = eeprom_read_index;
    std::uint32_t answer = 0;
    if (i >= kDummyBits && i < kAnswerBits) {
        const std::uint32_t k = i - kDummyBits;
        const std::uint64_t pos = std::uint64_t{eeprom_read_addr} + k / 8;
        // After the four dummy bits, data leaves most significant bit first: index 13 gives k = 9,
        // which is bit 6 of the second byte. Positions outside the chip answer 0.
        if (pos < eeprom_size && pos < kEepromCapacity) answer = (eeprom[pos] >> (7 - k % 8)) & 1u;
    }
    eeprom_read_index = i + 1;
    // Once the 68th bit is out, reading ends and later calls return the ready value 1.
    if (eeprom_read_index >= kAnswerBits) eeprom_end_read();
    return answer;
}

// Infers the chip size from the length of a transfer. Returns true only when the width changes; a
// length that fits neither chip, or the current width, leaves everything alone.
bool SaveChips::eeprom_learn_size(std::uint32_t units) {
    if (!eeprom_present) return false;
    // Clearing 0x40 removes the 64 data bits of a write, so 9 and 73 both become 9, and 17 and 81
    // both become 17.
    const std::uint32_t kind = units & ~0x40u;
    std::size_t keep = 0;
    if (kind == 9 && eeprom_addr_bits != 6) {
        keep = std::min<std::uint64_t>(eeprom_size, kEepromSmall);
        eeprom_size = kEepromSmall;
        eeprom_addr_bits = 6;
        eeprom_addr_mask = 63;
    } else if (kind == 17 && eeprom_addr_bits != 14) {
        keep = std::min<std::uint64_t>(eeprom_size, kEepromCapacity);
        eeprom_size = kEepromCapacity;
        eeprom_addr_bits = 14;
        eeprom_addr_mask = 1023;
    } else {
        return false;
    }
    // Bytes common to the old and new size survive and the rest read as erased, so growing from
    // 512 bytes keeps those 512.
    std::fill(eeprom.begin() + keep, eeprom.end(), 0xFF);
    // Bits gathered under the old width would be split at the wrong place.
    eeprom_clear_request();
    eeprom_end_read();
    eeprom_read_addr = 0;
    return true;
}

}  // namespace gba
