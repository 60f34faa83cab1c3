#include "games/view_geometry.h"

std::uint32_t g_view_width = 240;
std::uint32_t g_view_margin_left = 0;
std::uint32_t g_view_margin_right = 0;
std::uint32_t g_view_margin_max = 0;
std::uint32_t g_view_extended = 0;
