// The mod slots of the session, empty until the program entry fills them.
#include "host/session/mod_session_slots.h"

namespace corvantel {
namespace {
ModSessionSlots g_slots;
}

void set_mod_session_slots(const ModSessionSlots& slots) { g_slots = slots; }
const ModSessionSlots& mod_session_slots() { return g_slots; }

}  // namespace corvantel
