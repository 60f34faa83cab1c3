#pragma once
// Shared internals of the settings menu's model and drawing files.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/menu/settings_menu.h"

namespace corvantel::menu_detail {

// One visible row: an item, or a group (item null) with its name.
struct Entry {
    const SettingsItem* item;
    std::string group;
};

std::string item_path(const SettingsItem& item);
bool path_valid(const std::string& path);
std::string current_prefix(const SettingsMenu& m);
std::vector<Entry> entries(const SettingsMenu& m);
void show_toast(SettingsMenu& m, const char* text, std::uint32_t frames);

// Items are matched by key, so a copied record still matches its original.
inline bool same_item(const SettingsItem* a, const SettingsItem* b) {
    if (a == nullptr || b == nullptr) return false;
    if (a == b) return true;
    return a->key != nullptr && b->key != nullptr && std::strcmp(a->key, b->key) == 0;
}

// A 32-bit pixel buffer and the software drawing primitives.
struct Canvas {
    std::uint32_t* pixels;
    int width;
    int height;
    int pitch;  // bytes
};

// The 35 glyph bits of a character: row r is bits 5r..5r+4, bit 4 leftmost.
std::uint64_t glyph_bits(unsigned char c);
void fill_rect(const Canvas& c, int x, int y, int w, int h, std::uint32_t rgb, int alpha);
void frame_rect(const Canvas& c, int x, int y, int w, int h, int thickness, std::uint32_t rgb);
// Draws until a character's five columns would pass clip_right; returns the end x.
int draw_text(const Canvas& c, int x, int y, const char* text, std::uint32_t rgb, int scale, int clip_right);
int text_width(const char* text, int scale);

}  // namespace corvantel::menu_detail
