// The cheats of the committed choice, as the session reaches them. Apart
// from the parser so that the parser stands alone.
#include "mods/catalog/mod_catalog.h"
#include "mods/cheats/codebreaker.h"

// The catalog's list, which a successful commit fills.
std::vector<ModCheat>& mod_active_cheats() { return ModCatalog::instance().active_cheats; }

std::size_t gba_mod_active_cheat_count() { return mod_active_cheats().size(); }

void gba_mod_apply_cheats(CheatWriter writer) {
    for (const ModCheat& cheat : mod_active_cheats()) apply_codebreaker_codes(cheat.codes, writer);
}

std::vector<std::string> gba_mod_active_cheat_names() {
    std::vector<std::string> names;
    for (const ModCheat& cheat : mod_active_cheats()) names.push_back(cheat.package_id + "/" + cheat.feature_id);
    return names;
}

void install_mod_cheat_slots() {
    corvantel::ModSessionSlots slots = corvantel::mod_session_slots();
    slots.active_cheat_count = gba_mod_active_cheat_count;
    slots.apply_cheats = gba_mod_apply_cheats;
    slots.active_cheat_names = gba_mod_active_cheat_names;
    corvantel::set_mod_session_slots(slots);
}
