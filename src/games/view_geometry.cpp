/*
 * Holds the view's width and margins, starting at 240 columns without margins, and registers a
 * function that restores those values on a process reset.
 */
#include "games/view_geometry.h"

#include "runtime/reset/process_state.h"

std::uint32_t g_view_width = 240;
std::uint32_t g_view_margin_left = 0;
std::uint32_t g_view_margin_right = 0;
std::uint32_t g_view_margin_max = 0;
std::uint32_t g_view_extended = 0;

void reset_view_geometry() {
    g_view_width = 240;
    g_view_margin_left = 0;
    g_view_margin_right = 0;
    g_view_margin_max = 0;
    g_view_extended = 0;
}

namespace {
[[maybe_unused]] const bool g_reset_registered = runtime_register_process_reset(reset_view_geometry);
}  // namespace
