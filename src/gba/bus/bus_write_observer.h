#pragma once
// Watches guest writes (and may veto them) and I/O reads; installed by
// game-specific code, never owned by the bus.
#include <cstdint>

namespace gba {

class BusWriteObserver {
public:
    // Region codes of before_write.
    static constexpr std::uint8_t kEwram = 0, kIwram = 1, kPalette = 2, kVram = 3, kOam = 4, kOther = 5;

    virtual ~BusWriteObserver() = default;
    // True drops the write. `old_value` is 0 unless the access lies wholly
    // inside one of the memories of codes 0-4.
    virtual bool before_write(std::uint8_t region, std::uint32_t offset, std::uint32_t address, std::uint8_t size,
                              std::uint32_t old_value, std::uint32_t new_value) = 0;
    virtual void on_io_read(std::uint32_t address) { (void)address; }
};

}  // namespace gba
