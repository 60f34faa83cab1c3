// The host pump apart from the audio steps: it needs the window's event
// code, which the audio steps do not.
#include <cstdint>

#include "host/session/audio_pump.h"
#include "host/window/host_window.h"
#include "runtime/scheduler/scheduler.h"

namespace corvantel {

void pump_sdl_events(HostWindow& window) { window.pump_events(); }

void install_sdl_event_pump(HostWindow& window) {
    runtime_set_host_pump_hook([&window](std::int64_t) { pump_sdl_events(window); });
}

}  // namespace corvantel
