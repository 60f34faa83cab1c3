// Slot of the heal requests. While it is empty nothing is compiled: a miss
// never becomes a heal.
#include "runtime/dispatch/heal.h"
#include "runtime/dispatch/heal_slot.h"

RuntimeHealRequestSlot g_runtime_heal_request_slot = nullptr;
RuntimeHealHotSlot g_runtime_heal_hot_slot = nullptr;

std::uint32_t runtime_heal_request(std::uint32_t pc, std::uint32_t thumb) {
    return g_runtime_heal_request_slot ? static_cast<std::uint32_t>(g_runtime_heal_request_slot(pc, thumb != 0)) : 0u;
}
