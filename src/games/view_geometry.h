#pragma once
// The view geometry the session publishes whenever the view changes; the
// game's view hooks follow it from the guest thread.
#include <cstdint>

extern std::uint32_t g_view_width;
extern std::uint32_t g_view_margin_left;
extern std::uint32_t g_view_margin_right;
extern std::uint32_t g_view_margin_max;
extern std::uint32_t g_view_extended;
// The five above as a new process has them; a process reset calls it.
void reset_view_geometry();
