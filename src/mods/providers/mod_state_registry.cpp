// The registry of mod state providers and the "MODS" section payload.
#include "mods/providers/mod_state_registry.h"

#include <cstdlib>

#include "diagnostics/snapshot/snapshot_mods.h"

namespace {

// Leads the section, and read_section refuses any other value; raise it whenever the layout below
// changes.
constexpr std::uint32_t kSectionFormat = 1;

bool fail(std::string* error, const char* message) {
    if (error) *error = message;
    return false;
}

bool id_byte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Differs from is_valid_mod_id at the ends: the first byte must be a letter or digit, while a
// final dot is allowed.
bool valid_provider_id(const char* id) {
    if (!id) return false;
    const std::string text(id);
    if (text.empty() || text.size() > ModStateRegistry::kMaxIdSize) return false;
    const unsigned char first = static_cast<unsigned char>(text[0]);
    if (!((first >= 'a' && first <= 'z') || (first >= '0' && first <= '9'))) return false;
    for (unsigned char c : text)
        if (!id_byte(c)) return false;
    return true;
}

}  // namespace

ModStateRegistry& ModStateRegistry::instance() {
    static ModStateRegistry registry;
    return registry;
}

// Registration ends with the first write or preflight because the section stores providers by
// position. A provider added later would change the count and make earlier snapshots unreadable.
bool ModStateRegistry::register_provider(const ModStateProvider* p, std::string* error) {
    if (registration_closed) return fail(error, "mod state: registration is closed after first snapshot");
    if (providers.size() >= kMaxProviders) return fail(error, "mod state: provider limit reached");
    if (!p || !valid_provider_id(p->id) || !p->save || !p->check || !p->load)
        return fail(error, "mod state: invalid provider registration");
    for (const Entry& e : providers)
        if (e.id == p->id) return fail(error, "mod state: duplicate provider id");
    Entry entry{*p, p->id};
    entry.record.id = nullptr;  // the caller's text need not outlive the call
    providers.push_back(std::move(entry));
    return true;
}

// Writes the format and the provider count, then for each provider a 16-bit id length, the id, the
// schema version, the payload size and the payload. With a 2-byte id and a 3-byte payload, an
// entry takes 2 + 2 + 4 + 4 + 3 = 15 bytes after the 8-byte head. On failure `out` may already
// hold part of the section.
bool ModStateRegistry::write_section(std::vector<std::uint8_t>& out, std::string* error) {
    registration_closed = true;
    append_u32_le(out, kSectionFormat);
    append_u32_le(out, static_cast<std::uint32_t>(providers.size()));
    for (const Entry& e : providers) {
        std::vector<std::uint8_t> payload;
        // Saving into a separate buffer gives the size that must precede the payload, and lets the
        // limit be tested before this provider's entry is appended.
        if (!e.record.save(e.record.user_data, &payload, error)) return false;
        if (payload.size() > kMaxPayloadSize) return fail(error, "mod state: provider payload too large");
        append_u16_le(out, static_cast<std::uint16_t>(e.id.size()));
        append_bytes(out, e.id.data(), e.id.size());
        append_u32_le(out, e.record.schema_version);
        append_u32_le(out, static_cast<std::uint32_t>(payload.size()));
        append_bytes(out, payload.data(), payload.size());
    }
    return true;
}

// Walks the section with each provider's check and no load. The reader is taken by value, so the
// caller's copy keeps its position for a later apply_section.
bool ModStateRegistry::preflight_section(SnapshotReader in, std::string* error) {
    registration_closed = true;
    return read_section(in, true, false, error);
}

// Calls load without check, so the same bytes should have passed preflight_section first: a
// payload rejected at this stage ends the process.
bool ModStateRegistry::apply_section(SnapshotReader in, std::string* error) {
    return read_section(in, false, true, error);
}

// One walk serves both modes, so they enforce the same layout. The snapshot must hold exactly the
// registered providers, in registration order.
bool ModStateRegistry::read_section(SnapshotReader in, bool preflight, bool apply, std::string* error) {
    const std::uint32_t format = in.read_u32();
    const std::uint32_t count = in.read_u32();
    if (!in.ok || format != kSectionFormat || count != providers.size())
        return fail(error, "mod state: catalog format or provider count mismatch");
    for (const Entry& e : providers) {
        const std::uint16_t id_size = in.read_u16();
        if (!in.ok || id_size > kMaxIdSize || in.remaining() < id_size)
            return fail(error, "mod state: invalid provider id in snapshot");
        const std::string id(reinterpret_cast<const char*>(in.cur), id_size);
        in.cur += id_size;
        const std::uint32_t schema = in.read_u32();
        const std::uint32_t size = in.read_u32();
        // The size comes from the snapshot, so it is bounded by the limit and by the bytes left
        // before the payload is copied.
        if (!in.ok || size > kMaxPayloadSize || in.remaining() < size)
            return fail(error, "mod state: invalid provider payload length");
        // Compared with the entry at the same position: the same providers in another order are
        // refused, as is a changed schema version.
        if (id != e.id || schema != e.record.schema_version)
            return fail(error, "mod state: provider catalog/schema mismatch");
        // The provider reads its own copy, bounded to its payload.
        const std::vector<std::uint8_t> payload(in.cur, in.cur + size);
        in.cur += size;
        SnapshotReader own = SnapshotReader::over(payload.data(), payload.size());
        bool accepted = true;
        if (preflight) accepted = e.record.check(e.record.user_data, &own, error);
        if (apply) e.record.load(e.record.user_data, &own);
        // load's result is not used, so its failure shows only through the reader. Bytes left
        // unread count as a rejection too, in either mode.
        accepted = accepted && own.ok && own.remaining() == 0;
        if (!accepted) {
            // Fills in a general message only when the provider left none of its own.
            if (error && error->empty()) *error = "mod state: provider payload rejected";
            // The machine state is already restored; a half-applied mod state cannot stand.
            if (apply) std::abort();
            return false;
        }
    }
    if (!in.ok || in.remaining() != 0) return fail(error, "mod state: trailing data in MODS section");
    return true;
}

bool register_mod_state_provider(const ModStateProvider* provider, std::string* error) {
    return ModStateRegistry::instance().register_provider(provider, error);
}

// Hands the snapshot code a table of functions to reach the registry through. Each operation takes
// the registry as an argument; process_registry supplies the shared one.
void install_mod_state_registry() {
    ModStateSectionOps ops;
    ops.has_providers = [](const ModStateRegistry* mods) { return mods->provider_count() > 0; };
    ops.write = [](ModStateRegistry* mods, SnapshotBytes& out, std::string* error) {
        return mods->write_section(out, error);
    };
    ops.preflight = [](ModStateRegistry* mods, SnapshotReader in, std::string* error) {
        return mods->preflight_section(in, error);
    };
    ops.apply = [](ModStateRegistry* mods, SnapshotReader in, std::string* error) {
        return mods->apply_section(in, error);
    };
    ops.process_registry = [] { return &ModStateRegistry::instance(); };
    set_mod_state_section_ops(ops);
}
