#pragma once
// Colour correction of the console's 15-bit colours for one kind of LCD
// screen: a table from every 15-bit colour to 8-bit sRGB, applied to the
// 24-bit frames while they are uploaded for presentation.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvantel {

enum class ScreenProfile : std::int32_t {
    raw = 0,
    unlit = 1,
    frontlit = 2,
    backlit = 3,
    classic = 4,
};

struct LcdLutConfig {
    ScreenProfile profile = ScreenProfile::raw;
    double strength = -1.0;         // negative: the profile's default
    std::int32_t target_gamut = 0;  // 1 = Display P3, else sRGB
};

inline constexpr std::size_t kLcdLutEntries = 32768;

class LcdColorLut {
public:
    // Fills the object for the configuration; a non-zero packing order also
    // builds the packed table when an rgb table was built.
    static void build(LcdColorLut* lut, const LcdLutConfig& config, std::int32_t packing_order);
    // Turns width x height 24-bit pixels into 32-bit pixels with alpha 0xFF,
    // ABGR8888 when abgr is set, else ARGB8888.
    static void pack_frame(const LcdColorLut* lut, const std::uint8_t* source, std::uint32_t* destination,
                           std::int32_t width, std::int32_t height, bool abgr);

    void build_packed_table(std::int32_t order);
    void set_packing(std::int32_t order);

    const std::uint8_t* rgb_table() const { return rgb_.get(); }
    const std::uint32_t* packed_table() const { return packed_.get(); }
    bool identity() const { return identity_ != 0; }
    std::int32_t packed_order() const { return packed_order_; }

private:
    std::unique_ptr<std::uint8_t[]> rgb_;  // kLcdLutEntries x 3 bytes, absent for "raw"
    std::uint8_t identity_ = 0;
    std::unique_ptr<std::uint32_t[]> packed_;  // kLcdLutEntries in the texture's byte order
    std::int32_t packed_order_ = 0;
};

// Exact, case-sensitive profile names; false leaves profile alone.
bool parse_screen_profile(const char* name, std::size_t length, ScreenProfile* profile);
// Maps each pixel through the rgb table, or copies without one.
void lcd_apply_lut_rgb24(const LcdColorLut* lut, const std::uint8_t* source, std::uint8_t* destination,
                         std::int32_t width, std::int32_t height);
const char* presentation_backend_name();

}  // namespace corvantel
