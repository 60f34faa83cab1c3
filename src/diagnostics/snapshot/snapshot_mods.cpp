// Mod state hand-over of the container: forwards to the mod library's
// registry when there is one.
#include "diagnostics/snapshot/snapshot_mods.h"

namespace {

ModStateSectionOps g_ops;

bool wired(const ModStateRegistry* mods) { return mods && g_ops.has_providers; }

}  // namespace

void set_mod_state_section_ops(const ModStateSectionOps& ops) { g_ops = ops; }

ModStateRegistry* mod_state_process_registry() { return g_ops.process_registry ? g_ops.process_registry() : nullptr; }

bool mod_state_has_providers(const ModStateRegistry* mods) { return wired(mods) && g_ops.has_providers(mods); }

bool mod_state_write(ModStateRegistry* mods, SnapshotBytes& out, std::string* error) {
    return wired(mods) && g_ops.write ? g_ops.write(mods, out, error) : true;
}

// An empty registry accepts exactly format 1 with no providers and nothing
// after them; its refusal has no message, so the container supplies one.
bool mod_state_preflight(ModStateRegistry* mods, SnapshotReader in, std::string* error) {
    if (wired(mods) && g_ops.preflight) return g_ops.preflight(mods, in, error);
    const std::uint32_t format = in.read_u32();
    const std::uint32_t count = in.read_u32();
    return in.ok && format == 1 && count == 0 && in.remaining() == 0;
}

bool mod_state_apply(ModStateRegistry* mods, SnapshotReader in, std::string* error) {
    if (wired(mods) && g_ops.apply) return g_ops.apply(mods, in, error);
    return false;
}
