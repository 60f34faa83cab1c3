#pragma once
// What a session asks of the mod system. The mod library lies above the
// session, so the program entry fills these slots; empty slots mean a build
// or a run without mods.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The cheats' way into guest memory; the session's writer goes through the bus.
struct CheatWriter {
    void* user_data = nullptr;
    std::uint16_t (*read16)(void* user_data, std::uint32_t address) = nullptr;
    void (*write8)(void* user_data, std::uint32_t address, std::uint8_t value) = nullptr;
    void (*write16)(void* user_data, std::uint32_t address, std::uint16_t value) = nullptr;
};

namespace corvantel {

// The mods' state file (mods/state.toml) is refused above this size.
inline constexpr std::uint64_t kModStateFileLimit = 64ull << 20;

struct ModSessionSlots {
    std::size_t (*active_cheat_count)() = nullptr;
    void (*apply_cheats)(CheatWriter writer) = nullptr;
    std::vector<std::string> (*active_cheat_names)() = nullptr;
    // Start-up: the catalog for this game, the commit once the cartridge is
    // checked, then the mod session and the values its plug-ins set.
    bool (*load_mod_state)(const std::string& mods_root, const std::string& game_id, const std::string& rom_sha1,
                           std::string* error) = nullptr;
    bool (*commit_mod_state)(const std::string& rom_path, std::string* error) = nullptr;
    // The installed versions the last load left out: "<package> <version>
    // left out: <why>", one each.
    std::vector<std::string> (*left_out_packages)() = nullptr;
    void (*begin_session)() = nullptr;
    std::int32_t (*hd_scale)() = nullptr;        // 0: no request
    std::int32_t (*adaptive_view)() = nullptr;   // nonzero: on
    std::int32_t (*view_width)() = nullptr;      // 0: no request
    std::int32_t (*replay_capture)() = nullptr;  // -1: no request, else 0 off / 1 on
};

void set_mod_session_slots(const ModSessionSlots& slots);
const ModSessionSlots& mod_session_slots();

}  // namespace corvantel
