#pragma once
// Two diagnostic instruments for a game whose field map is drawn as 16 x 16
// metatiles by one guest routine, both armed only by environment switches:
// the probe records which world metatile last drew each map cell and writes
// a tilemap-provenance report; the sidecar keeps a 64 x 32 tile cache keyed
// by world tiles (filled by running the routine for the margins, or copied
// from what the game drew) and serves it as the synthetic-layer fetch hook.
#include <cstdint>

namespace ws {

void arm_widescreen_probe();
bool widescreen_probe_armed();
bool write_widescreen_provenance_report(const char* path, std::int32_t extra_px);
void record_probe_draw(std::uint32_t pc);

void arm_widescreen_sidecar();
bool widescreen_sidecar_armed();
bool widescreen_sidecar_active();
void sync_widescreen_sidecar();
void fill_widescreen_sidecar_cache();
bool write_widescreen_sidecar_report(const char* path, std::int32_t extra_px);
void record_sidecar_draw(std::uint32_t pc);
std::int32_t fetch_sidecar_entry(std::uint32_t layer, std::int32_t x, std::int32_t y, std::uint16_t* entry);

// Back to the unarmed state (tests; a session arms once).
void reset_widescreen_instruments();

}  // namespace ws
