#include "gba/console/console_hooks.h"

#include "gba/bus/gba_bus.h"
#include "gba/ppu/ppu_hooks.h"

namespace gba {

void reset_console_hooks() {
    g_cart_read16_hook = nullptr;
    g_cart_read32_hook = nullptr;
    clear_ppu_session_hooks();
    // Nothing in a session fills these, but a test or a tool may have.
    g_ppu_obj_y_attr_hook = nullptr;
    g_ppu_backdrop_hook = nullptr;
    clear_ppu_plugin_layers();
    unregister_ppu_span_provider();
}

}  // namespace gba
