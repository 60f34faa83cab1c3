#pragma once
// Checks of the plug-in records and the plug-in layer's object mapping: a
// region of the screen whose objects are moved (and regular ones scaled) to
// a target, with tile ranges that pick which objects take part.
#include <cstdint>

#include "gba/ppu/ppu_hooks.h"

namespace gba {

// Plug-in sprite record, shared by byte with separately built plug-ins.
struct PpuPluginSprite {
    std::uint32_t active;  // must be 1
    std::uint32_t unused;
    const std::uint16_t* pixels;  // BGR555, row r at r * stride
    const std::uint8_t* weights;  // 1..16 = share in sixteenths, else transparent
    std::int16_t x;               // screen column of the left edge
    std::int16_t y;               // line of the top edge
    std::uint16_t width;          // 1..64
    std::uint16_t height;         // 1..64
    std::uint16_t stride;         // width..64
    std::uint16_t reserved0;
    std::uint32_t reserved1;
};
static_assert(sizeof(PpuPluginSprite) == 40);

bool validate_plugin_sprite(const PpuPluginSprite* sprite);
bool validate_plugin_layer(const PpuPluginLayer* layer);

// Answer codes of map_to_plugin_layer (low 32 bits); the high 32 bits hold
// the display scale in 1/256.
enum PluginMapCode : std::uint32_t {
    kPluginMapLeave = 0,
    kPluginMapMoved = 1,
    kPluginMapHide = 2,
};
inline std::uint32_t plugin_map_code(std::uint64_t answer) { return static_cast<std::uint32_t>(answer); }
inline std::uint32_t plugin_map_scale(std::uint64_t answer) { return static_cast<std::uint32_t>(answer >> 32); }

// Maps an object's top-left corner (x, y) and box size through the installed
// plug-in layer; an invalid or missing layer leaves every object alone.
std::uint64_t map_to_plugin_layer(std::int32_t* x, std::int32_t* y, std::int32_t width, std::int32_t height,
                                  std::uint32_t tile, bool regular, std::uint32_t oam_index);

}  // namespace gba
