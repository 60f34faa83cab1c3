// Screen models of the console's LCD kinds turned into a 15-bit colour table.
#include "host/colour/lcd_color_lut.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvantel {
namespace {

// Builds a table from every 15-bit colour to the bytes that imitate a chosen screen, then maps
// frames through it. For the modelled screens a colour is made linear, carried by a 3x3 matrix
// from the screen's primaries to the target's, lifted to the screen's black level and sRGB
// encoded; the classic profile uses a fixed mixing formula instead. Building comes first and may
// add a second table of ready 32-bit pixels. Frame packing takes the fastest table that fits and
// falls back to the plain source colours, so a missing table is a normal state.
struct Chromaticity {
    double x;
    double y;
};

// Primaries and white are CIE xy pairs. `gamma` is the exponent from channel level to linear
// light, `luminance` scales that light, and `black` is the linear light that remains for a black
// pixel.
struct ScreenModel {
    Chromaticity red, green, blue, white;
    double gamma;
    double luminance;
    double black;
};

using Matrix = double[3][3];

constexpr Chromaticity kD65{0.3127, 0.329};
constexpr Chromaticity kUnlitRed{0.4925, 0.31};
constexpr Chromaticity kUnlitGreen{0.315, 0.4825};
constexpr Chromaticity kUnlitBlue{0.1625, 0.1925};

// Inverse by cofactors over the determinant. The determinant must not be zero, which holds while
// the three primaries do not lie on one line. `out` must be a different array from `m`, since
// later entries still read `m`.
void invert(const Matrix m, Matrix out) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
}

// Computes a times b, so the result applies b first. `out` must not be a or b, because their
// entries are read again after the first write.
void multiply(const Matrix a, const Matrix b, Matrix out) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
}

// RGB to XYZ: the primaries' XYZ as columns, each scaled so that full
// red + green + blue gives the white.
void rgb_to_xyz(Chromaticity r, Chromaticity g, Chromaticity b, Chromaticity w, Matrix out) {
    const Chromaticity primaries[3] = {r, g, b};
    Matrix p;
    for (int c = 0; c < 3; ++c) {
        // Turns xy into XYZ at Y = 1: X = x / y and Z = (1 - x - y) / y. The D65 white becomes
        // about (0.950, 1, 1.089).
        p[0][c] = primaries[c].x / primaries[c].y;
        p[1][c] = 1.0;
        p[2][c] = (1.0 - primaries[c].x - primaries[c].y) / primaries[c].y;
    }
    Matrix inverse;
    invert(p, inverse);
    const double white[3] = {w.x / w.y, 1.0, (1.0 - w.x - w.y) / w.y};
    for (int c = 0; c < 3; ++c) {
        // The share of primary c in the white: inverse times white solves for the three scales
        // that make the columns add up to it.
        const double s = inverse[c][0] * white[0] + inverse[c][1] * white[1] + inverse[c][2] * white[2];
        for (int row = 0; row < 3; ++row) out[row][c] = p[row][c] * s;
    }
}

// Clamps to 0..1 and rounds to nearest by adding a half before the cut: 0.5 gives 127.5 + 0.5 =
// 128.
std::uint8_t to_byte(double v) {
    if (v < 0.0) return 0;
    return static_cast<std::uint8_t>(std::min(1.0, v) * 255.0 + 0.5);
}

double srgb_encode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

ScreenModel model_of(ScreenProfile profile, double strength) {
    // A negative strength picks the default, 0.7 for unlit and 0.15 otherwise; larger values are
    // capped at 1. The default gamma is thus 2.2 + 1.6 x 0.7 = 3.32 for unlit and 2.44 for
    // frontlit. The default case below ignores strength.
    const double s = strength < 0.0 ? (profile == ScreenProfile::unlit ? 0.7 : 0.15) : std::min(strength, 1.0);
    switch (profile) {
        case ScreenProfile::unlit: return {kUnlitRed, kUnlitGreen, kUnlitBlue, kD65, 2.2 + 1.6 * s, 0.91, 0.055};
        case ScreenProfile::frontlit: return {kUnlitRed, kUnlitGreen, kUnlitBlue, kD65, 2.2 + 1.6 * s, 0.91, 0.03};
        default: return {{0.6191, 0.3454}, {0.3269, 0.6003}, {0.1436, 0.0893}, kD65, 2.2, 0.935, 0.002};
    }
}

void build_display_model(std::uint8_t* table, const LcdLutConfig& config) {
    const ScreenModel model = model_of(config.profile, config.strength);
    Matrix source;
    rgb_to_xyz(model.red, model.green, model.blue, model.white, source);
    Matrix target;
    if (config.target_gamut == 1) rgb_to_xyz({0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, kD65, target);
    else rgb_to_xyz({0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, kD65, target);
    Matrix target_inverse;
    invert(target, target_inverse);
    Matrix m;
    // Source first, then the inverse target: screen RGB goes to XYZ and from there to the target's
    // linear RGB.
    multiply(target_inverse, source, m);
    // The 32 linear levels of one 5-bit channel.
    double level[32];
    for (int c = 0; c < 32; ++c) level[c] = std::min(1.0, std::pow(c / 31.0, model.gamma) * model.luminance);
    for (std::size_t index = 0; index < kLcdLutEntries; ++index) {
        // Red sits in the low five bits, green in the next five and blue on top, the same layout
        // that lut_index produces. The index stays below 32768, so the blue part needs no mask.
        const double lin[3] = {level[index & 31], level[(index >> 5) & 31], level[index >> 10]};
        for (int ch = 0; ch < 3; ++ch) {
            double out = m[ch][0] * lin[0] + m[ch][1] * lin[1] + m[ch][2] * lin[2];
            // Colours outside the target gamut come out below 0 or above 1 and are cut before the
            // black lift, which then maps 0..1 onto black..1. For backlit, black becomes 0.002,
            // encodes to 0.0258 and is stored as 7.
            out = std::clamp(out, 0.0, 1.0);
            out = out * (1.0 - model.black) + model.black;
            table[index * 3 + ch] = to_byte(srgb_encode(out));
        }
    }
}

// Mixes the channels after a fourth-power curve, then applies a 1/2.2 power and a scale below 1.
// The row weights do not add up to the same total (305, 270, 280), so full white becomes 252, 238,
// 242.
void build_classic(std::uint8_t* table) {
    constexpr double kScale = 255.0 / 280.0;
    for (std::size_t index = 0; index < kLcdLutEntries; ++index) {
        const double r = std::pow((index & 31) / 31.0, 4.0);
        const double g = std::pow(((index >> 5) & 31) / 31.0, 4.0);
        const double b = std::pow((index >> 10) / 31.0, 4.0);
        table[index * 3 + 0] = to_byte(std::pow((255 * r + 50 * g + 0 * b) / 255.0, 1.0 / 2.2) * kScale);
        table[index * 3 + 1] = to_byte(std::pow((10 * r + 230 * g + 30 * b) / 255.0, 1.0 / 2.2) * kScale);
        table[index * 3 + 2] = to_byte(std::pow((50 * r + 10 * g + 220 * b) / 255.0, 1.0 / 2.2) * kScale);
    }
}

// Drops the low three bits of each channel, so the result is at most 32767 and stays inside the
// tables. Pure 255 red gives 31, green 992 and blue 31744.
inline std::size_t lut_index(const std::uint8_t* px) {
    return static_cast<std::size_t>(px[0] >> 3) | static_cast<std::size_t>(px[1] >> 3) << 5 |
           static_cast<std::size_t>(px[2] >> 3) << 10;
}

// With r, g, b = 0x11, 0x22, 0x33 this gives 0xFF332211 for abgr and 0xFF112233 otherwise.
inline std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b, bool abgr) {
    return abgr ? 0xFF000000u | std::uint32_t{b} << 16 | std::uint32_t{g} << 8 | r
                : 0xFF000000u | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}

}  // namespace

void LcdColorLut::build(LcdColorLut* lut, const LcdLutConfig& config, std::int32_t packing_order) {
    *lut = LcdColorLut{};
    if (config.profile == ScreenProfile::raw) {
        lut->identity_ = 1;
        return;
    }
    lut->rgb_ = std::make_unique<std::uint8_t[]>(kLcdLutEntries * 3);
    if (config.profile == ScreenProfile::classic) build_classic(lut->rgb_.get());
    else build_display_model(lut->rgb_.get(), config);
    if (packing_order != 0) lut->build_packed_table(packing_order);
}

// Derives the packed pixels from the rgb table, so that one must exist; without it nothing
// changes. Order 2 means ABGR. The order is recorded for pack_frame, which trusts the packed table
// just when it matches the wanted one.
void LcdColorLut::build_packed_table(std::int32_t order) {
    if (!rgb_) return;
    packed_ = std::make_unique<std::uint32_t[]>(kLcdLutEntries);
    const std::uint8_t* t = rgb_.get();
    for (std::size_t i = 0; i < kLcdLutEntries; ++i)
        packed_[i] = pack(t[i * 3], t[i * 3 + 1], t[i * 3 + 2], order == 2);
    packed_order_ = order;
}

// Rebuilds the packed table for another order. Order 0 leaves the present table in place.
void LcdColorLut::set_packing(std::int32_t order) {
    if (rgb_ && order != 0) build_packed_table(order);
}

void LcdColorLut::pack_frame(const LcdColorLut* lut, const std::uint8_t* source, std::uint32_t* destination,
                             std::int32_t width, std::int32_t height, bool abgr) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    const std::int32_t wanted = abgr ? 2 : 1;
    // One lookup per pixel when the byte order matches. Otherwise the rgb table gives the same
    // colours with the packing done per pixel, and a null or raw lut packs the source bytes
    // unchanged.
    if (lut && lut->packed_ && lut->packed_order_ == wanted) {
        const std::uint32_t* table = lut->packed_.get();
        for (std::size_t i = 0; i < count; ++i) destination[i] = table[lut_index(source + i * 3)];
    } else if (lut && lut->rgb_) {
        const std::uint8_t* table = lut->rgb_.get();
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* e = table + lut_index(source + i * 3) * 3;
            destination[i] = pack(e[0], e[1], e[2], abgr);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i)
            destination[i] = pack(source[i * 3], source[i * 3 + 1], source[i * 3 + 2], abgr);
    }
}

bool parse_screen_profile(const char* name, std::size_t length, ScreenProfile* profile) {
    static constexpr struct {
        const char* name;
        ScreenProfile profile;
    } kNames[] = {{"raw", ScreenProfile::raw},
                  {"unlit", ScreenProfile::unlit},
                  {"frontlit", ScreenProfile::frontlit},
                  {"backlit", ScreenProfile::backlit},
                  {"classic", ScreenProfile::classic}};
    if (!name) return false;
    for (const auto& entry : kNames) {
        // Comparing lengths first keeps memcmp inside both texts; the caller's name needs no
        // terminator.
        if (std::strlen(entry.name) == length && std::memcmp(entry.name, name, length) == 0) {
            *profile = entry.profile;
            return true;
        }
    }
    return false;
}

// May run in place: each pixel's index is taken before its three bytes are written, and the copy
// without a table is skipped when both pointers are equal.
void lcd_apply_lut_rgb24(const LcdColorLut* lut, const std::uint8_t* source, std::uint8_t* destination,
                         std::int32_t width, std::int32_t height) {
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (!lut || !lut->rgb_table()) {
        if (source != destination) std::memmove(destination, source, count * 3);
        return;
    }
    const std::uint8_t* table = lut->rgb_table();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = table + lut_index(source + i * 3) * 3;
        destination[i * 3 + 0] = e[0];
        destination[i * 3 + 1] = e[1];
        destination[i * 3 + 2] = e[2];
    }
}

const char* presentation_backend_name() { return "HLE (fused native texture packing; RGB24 capability fallback)"; }

}  // namespace corvantel
