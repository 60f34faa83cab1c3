#pragma once
// The read-only table of the consoles the launcher library serves, one
// ConsoleProfile row each; this game's port selects the "gba" row.
#include <cstdint>

#include "launcher/records/launcher_records.h"

namespace corvantel {

inline constexpr std::int32_t kConsoleProfileCount = 11;

// The 11 rows in table order: vb, smsgg, nds, gbc, gb, genesis, nes, n64, gba, psx, snes.
const ConsoleProfile* console_profile_table();
// The row with this id (exact), or null.
const ConsoleProfile* console_profile_by_id(const char* id);
// The row a model takes when nothing selects another: snes.
const ConsoleProfile* console_profile_default();
// The row a console name selects (ASCII case folding, with the aliases
// "genesis", "nintendo", "FAMICOM" and "FAMICOM DISK SYSTEM"); null for an
// empty or unknown name.
const ConsoleProfile* console_profile_for_name(const char* console_name);

// Screen models of a profile without its own list.
extern const char* const kDefaultScreenModels[4];
// Names of the first player's initial binding labels, by button position.
extern const char* const kDefaultButtonNames[12];

}  // namespace corvantel
