#pragma once
// Keeping the cartridge's battery save on disk: the chip image is written
// whole through a temporary file and a rename, and a save that would shrink
// is first copied aside once so a larger older save is never lost.
#include <cstdint>
#include <string>
#include <vector>

namespace gba {
class SaveChips;
}

namespace corvantel {

struct SessionConfig;

// The save a cartridge keeps when none is named: beside it, with ".sav".
std::string save_path_beside(const std::string& rom_path);

// Results of flush_battery_save.
inline constexpr int kBatteryFlushNothing = 0;  // no chip, no path, or nothing changed
inline constexpr int kBatteryFlushWritten = 1;
inline constexpr int kBatteryFlushFailed = 2;  // message printed; the chips stay dirty

// Writes the chip image (SRAM, else Flash, else EEPROM) to `save_path` when
// the chips are dirty. Failures print one "[corvantel:runtime] " line on
// standard error and put the reason in `error`; success prints the
// "save_flushed" line unless `quiet`.
int flush_battery_save(gba::SaveChips& chips, const std::string& save_path, bool quiet, std::string& error);
// The session's form: `save_path` and `quiet` of its configuration.
int flush_battery_save(gba::SaveChips& chips, const SessionConfig& config, std::string& error);

// Whether a save can be written at `save_path` without making anything the
// user did not name: false with the one-line reason when its folder does not
// exist (no folder is ever created) or the name is a symbolic link to
// nothing (the write would create the link's target).
bool save_path_writable(const std::string& save_path, std::string& reason);

// The largest chip image (128 KiB flash).
inline constexpr std::uint64_t kLargestSaveImage = 0x20000;

// Save images are at most 128 KiB; anything far larger is not a save file.
inline constexpr std::uint64_t kLargestReadableFile = 1ull << 30;

// The whole file into `out`; false with "could not open ", "could not stat "
// or "could not read " followed by the path, ": " and the system's reason in
// `error`. A file above `max_size` bytes is refused by its size before any
// read ("file too large: " with the path and the size); `size` (when given)
// receives the size once it is known.
bool read_file_bytes(const std::string& path, std::vector<std::uint8_t>& out, std::string& error,
                     std::uint64_t max_size = kLargestReadableFile, std::uint64_t* size = nullptr);

}  // namespace corvantel
