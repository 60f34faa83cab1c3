#pragma once
// The session's calls into run-time healing, a layer above the host: the
// program entry fills them, tests and tools that leave them empty run with
// healing off.
#include <cstdint>
#include <string>
#include <vector>

namespace gba {
class BiosImage;
}

struct HostSelfHealSlots {
    // Once the machine is built and attached: cache root setting, the
    // cartridge's SHA-1 text and the BIOS image.
    void (*init)(const std::string& cache_root, const std::string& rom_sha1, const gba::BiosImage* bios) = nullptr;
    // When the session's loop has ended, before the exit reports.
    void (*shutdown)() = nullptr;
    // A replayed native set: true when every key is native afterwards,
    // else false with the keys that are not in *error.
    bool (*heal_batch)(const std::vector<std::uint64_t>& keys, std::string* error) = nullptr;
};
extern HostSelfHealSlots g_host_selfheal_slots;
