#pragma once
// Start-up timing of the launcher: one "[boot-timing]" line per mark on
// standard error while PSX_LAUNCHER_BOOT_TIMING or ZUB_BOOT_TIMING is on.

namespace corvantel {

// The switch is decided at the first call; off, nothing is printed ever.
void launcher_boot_mark(const char* tag);

}  // namespace corvantel
