#pragma once
// Heal requests from dispatch misses, the one background heal worker and
// the session's start-up and stop of run-time healing.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/heal/heal_service.h"
#include "runtime/heal/healed_registry.h"

namespace gba {
class BiosImage;
}

extern std::uint32_t g_selfheal_backend;  // 0 gcc-compatible, 1 tcc
extern std::vector<std::uint8_t> g_selfheal_bios_copy;

// Points job at the code image holding job.pc: the BIOS copy, the cartridge,
// or a snapshot of work RAM when `ram_allowed`. False when none applies.
bool choose_heal_image(HealJob& job, bool ram_allowed);
// 1 when (pc, thumb) is healed when the call returns; guest thread only.
int heal_request(std::uint32_t pc, bool thumb);
// The miss-count signal of runtime_heal_hot; guest thread only.
void heal_hot(std::uint32_t pc, bool thumb);
// The worker thread's body; returns once a stop is asked for.
void heal_worker();
// Stops and joins the worker, applies its last results, healing off.
void selfheal_shutdown();
// Makes the shutdown kill a compile in progress instead of waiting for it
// (a session ended by a stop signal). Any thread.
void selfheal_cancel_compiles();
// Makes the shutdown leave the heals still queued to the next start instead
// of finishing them (a debug client's quit ends the session at once).
void selfheal_leave_queued_heals();
// Healing on or off for the session, with one status line on stdout.
void selfheal_init(const std::string& cache_root_setting, const std::string& rom_sha1, const gba::BiosImage* bios);
