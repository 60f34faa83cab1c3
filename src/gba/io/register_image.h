#pragma once
// The I/O register image as the timers, DMA channels and serial port see it:
// the stored halves of their registers, and IF, through which they interrupt.
#include <cstdint>

namespace gba {

// Interrupt flag bits the machine raises.
enum IrqBit : std::uint16_t {
    kIrqVBlank = 1u << 0,
    kIrqHBlank = 1u << 1,
    kIrqVCount = 1u << 2,
    kIrqTimer0 = 1u << 3,
    kIrqSerial = 1u << 7,
    kIrqDma0 = 1u << 8,
};

namespace io_reg {
inline constexpr std::uint32_t DISPCNT = 0x000;
inline constexpr std::uint32_t DISPSTAT = 0x004;
inline constexpr std::uint32_t VCOUNT = 0x006;
inline constexpr std::uint32_t SOUNDCNT_H = 0x082;
inline constexpr std::uint32_t SOUNDCNT_X = 0x084;
inline constexpr std::uint32_t SOUNDBIAS = 0x088;
inline constexpr std::uint32_t DMA0SAD = 0x0B0;
inline constexpr std::uint32_t TM0CNT_L = 0x100;
inline constexpr std::uint32_t SIODATA32 = 0x120;
inline constexpr std::uint32_t SIOCNT = 0x128;
inline constexpr std::uint32_t KEYINPUT = 0x130;
inline constexpr std::uint32_t IE = 0x200;
inline constexpr std::uint32_t IF = 0x202;
inline constexpr std::uint32_t WAITCNT = 0x204;
inline constexpr std::uint32_t IME = 0x208;
inline constexpr std::uint32_t POSTFLG = 0x300;
inline constexpr std::uint32_t HALTCNT = 0x301;
inline constexpr std::uint32_t kLast = 0x3FF;
}  // namespace io_reg

// Little-endian halfword and word access to a register image; the I/O block
// and the views of it share these.
inline std::uint16_t image_load16(const std::uint8_t* bytes, std::uint32_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
inline std::uint32_t image_load32(const std::uint8_t* bytes, std::uint32_t offset) {
    return std::uint32_t{image_load16(bytes, offset)} | (std::uint32_t{image_load16(bytes, offset + 2)} << 16);
}
inline void image_store16(std::uint8_t* bytes, std::uint32_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}
inline void image_store32(std::uint8_t* bytes, std::uint32_t offset, std::uint32_t value) {
    image_store16(bytes, offset, static_cast<std::uint16_t>(value));
    image_store16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

// The image as the timers, DMA channels and serial port hold it; a view, so
// copies share the bytes.
class RegisterImage {
public:
    explicit RegisterImage(std::uint8_t* bytes) : bytes_(bytes) {}

    std::uint16_t load16(std::uint32_t offset) const { return image_load16(bytes_, offset); }
    std::uint32_t load32(std::uint32_t offset) const { return image_load32(bytes_, offset); }
    void store16(std::uint32_t offset, std::uint16_t value) { image_store16(bytes_, offset, value); }
    void store32(std::uint32_t offset, std::uint32_t value) { image_store32(bytes_, offset, value); }
    void raise_irq(std::uint16_t bits) { store16(io_reg::IF, static_cast<std::uint16_t>(load16(io_reg::IF) | bits)); }

private:
    std::uint8_t* bytes_;
};

}  // namespace gba
