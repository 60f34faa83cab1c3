// Writing and reading the GBAS container. Reading is two-phase: every check
// the container can make runs first (header, section table, required
// sections, mod state, clock, CPU and then each console section's own
// check), and only an accepted container is applied, in the order CPU0,
// BUS0, IO_0, AUD0, SAV0, PPU0, META, MODS, TIME, IRQ0.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "diagnostics/snapshot/cpu_section.h"
#include "diagnostics/snapshot/machine_sections.h"
#include "diagnostics/snapshot/snapshot.h"
#include "diagnostics/snapshot/snapshot_mods.h"
#include "gba/bus/gba_bus.h"
#include "runtime/scheduler/scheduler.h"

namespace {

using ShaField = std::array<std::uint8_t, kSnapshotShaFieldSize>;

// Returns false so a caller can report and refuse in one statement; a null error drops the text.
bool fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
}

// The text's first 40 characters, zero-filled; an absent text is all zeros.
ShaField sha_field(const char* text) {
    ShaField field{};
    // strnlen stops at 40, so a longer text is cut there and a 40-character text needs no
    // terminator.
    if (text) std::memcpy(field.data(), text, strnlen(text, kSnapshotShaFieldSize));
    return field;
}

// Appends tag, a length placeholder and the payload, then fills in the
// length: each payload goes straight into the container.
template <class Fill>
void append_section(SnapshotBytes& out, std::uint32_t tag, Fill&& fill) {
    // The length's position is kept as an index, not a pointer, because fill may make the list
    // grow and move. A payload of 0x0123 bytes patches the placeholder to 23 01 00 00; the eight
    // head bytes are not counted.
    append_u32_le(out, tag);
    const std::size_t length_at = out.size();
    append_u32_le(out, 0);
    const std::size_t start = out.size();
    fill(out);
    const auto length = static_cast<std::uint32_t>(out.size() - start);
    for (std::size_t i = 0; i < 4; ++i) out[length_at + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// Three 64-bit values, 24 bytes, low half first. A null counter is written as 0, so the payload
// keeps its size and read_snapshot can take the values by position.
void write_meta(const SnapshotContext& ctx, SnapshotBytes& out) {
    for (const std::uint64_t* counter : {ctx.steps, ctx.cycles, ctx.sync_frames}) {
        const std::uint64_t v = counter ? *counter : 0;
        append_u32_le(out, static_cast<std::uint32_t>(v));
        append_u32_le(out, static_cast<std::uint32_t>(v >> 32));
    }
}

struct SectionSpan {
    // Counted from the start of the container to the payload, past the section's eight head bytes.
    std::uint64_t offset;
    std::uint64_t length;
};

// Borrows the container's bytes, so neither the index nor a reader taken from it may outlive them.
class SectionIndex {
public:
    SectionIndex(const std::uint8_t* data) : data_(data) {}
    // emplace keeps the first span and yields false for a repeated tag, which read_layout turns
    // into a refusal. Unknown tags are recorded too and then simply not asked for.
    bool record(std::uint32_t tag, SectionSpan span) { return spans_.emplace(tag, span).second; }
    bool has(std::uint32_t tag) const { return spans_.count(tag) != 0; }
    // An empty reader (null, null, ok) for a tag that was not recorded.
    SnapshotReader reader(std::uint32_t tag) const {
        const auto it = spans_.find(tag);
        if (it == spans_.end()) return SnapshotReader{};
        // No bounds are checked here; read_layout records a span only after it has proved that it
        // lies inside the data.
        return SnapshotReader::over(data_ + it->second.offset, static_cast<std::size_t>(it->second.length));
    }

private:
    const std::uint8_t* data_;
    std::unordered_map<std::uint32_t, SectionSpan> spans_;
};

// META, MODS and IRQ0 are not listed: a container without META or IRQ0 still loads, and check_mods
// decides about MODS.
constexpr std::uint32_t kRequiredTags[] = {kTagCpu, kTagBus, kTagIo, kTagAudio, kTagSave, kTagPpu, kTagTime};

// Header and section table; fills the index.
bool read_layout(const std::uint8_t* data, std::size_t size, const SnapshotContext& ctx, SectionIndex& index,
                 std::string* error) {
    // Fewer than four bytes count as magic 0, which fails the comparison; past it, size - 4 cannot
    // wrap.
    const std::uint32_t magic = size >= 4 ? SnapshotReader::over(data, 4).read_u32() : 0;
    if (magic != kSnapshotMagic) return fail(error, "snapshot: bad magic (not a GBAS file)");

    SnapshotReader header = SnapshotReader::over(data + 4, size - 4);
    const std::uint32_t version = header.read_u32();
    if (version != kSnapshotVersion) {
        if (error)
            *error = "snapshot: version mismatch (file v" + std::to_string(version) + ", runtime v" +
                     std::to_string(kSnapshotVersion) + ")";
        return false;
    }

    ShaField stored{};
    // A header cut inside this field leaves stored all zeros. A context with a SHA text is then
    // refused as a mismatch, and only one without a text gets as far as the truncation message.
    bool complete = header.remaining() >= kSnapshotShaFieldSize;
    if (complete) header.read_block(stored.data(), stored.size());
    else header.cur = header.end;
    if (ctx.rom_sha1 && ctx.rom_sha1[0] != '\0' && sha_field(ctx.rom_sha1) != stored)
        return fail(error, "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
    if (!complete || header.remaining() < 4) return fail(error, "snapshot: truncated header");
    const std::uint32_t count = header.read_u32();
    // All 52 header bytes are present by now, so the subtraction cannot wrap. At 68 bytes, (68 -
    // 52) / 8 allows at most two sections, which bounds the loop before it starts.
    if (count > (size - kSnapshotHeaderSize) / kSnapshotSectionHeadSize)
        return fail(error, "snapshot: impossible section count");

    // Stays at or below size throughout, which keeps the unsigned subtractions in the loop from
    // wrapping.
    std::uint64_t at = kSnapshotHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (size - at < kSnapshotSectionHeadSize) return fail(error, "snapshot: truncated section header");
        SnapshotReader head = SnapshotReader::over(data + at, kSnapshotSectionHeadSize);
        const std::uint32_t tag = head.read_u32();
        const std::uint64_t length = head.read_u32();
        // With size 100 and at 52, a payload may take up to 100 - 52 - 8 = 40 bytes.
        if (length > size - at - kSnapshotSectionHeadSize) return fail(error, "snapshot: section overruns file");
        if (!index.record(tag, {at + kSnapshotSectionHeadSize, length}))
            return fail(error, "snapshot: duplicate section");
        at += kSnapshotSectionHeadSize + length;
    }
    if (at != size) return fail(error, "snapshot: trailing container data");
    for (std::uint32_t tag : kRequiredTags)
        if (!index.has(tag)) return fail(error, "snapshot: missing required section");
    return true;
}

// With active providers the section is mandatory. Without them it may be missing, but one that is
// present still has to pass the preflight.
bool check_mods(const SnapshotContext& ctx, const SectionIndex& index, std::string* error) {
    const bool providers = mod_state_has_providers(ctx.mods);
    if (!index.has(kTagMods)) {
        if (providers) return fail(error, "snapshot: missing MODS section for active mod catalog");
        return true;
    }
    // The registry may fail without a message; a stale text must not stand in for one.
    if (error) error->clear();
    if (mod_state_preflight(ctx.mods, index.reader(kTagMods), error)) return true;
    if (error && error->empty()) *error = "snapshot: MODS preflight failed";
    return false;
}

}  // namespace

bool write_snapshot(std::vector<std::uint8_t>* out, const SnapshotContext& ctx, std::string* error) {
    if (!out) return fail(error, "snapshot: output buffer not provided");
    if (!ctx.bus || !ctx.ppu) return fail(error, "snapshot: bus/ppu not wired");
    const ShaField sha = sha_field(ctx.rom_sha1);

    // The optional payloads are built before the header because the section count depends on them,
    // and a mod failure must return before *out is replaced.
    SnapshotBytes mods;
    const bool with_mods = mod_state_has_providers(ctx.mods);
    if (with_mods && !mod_state_write(ctx.mods, mods, error)) return false;
    SnapshotBytes rises;
    const bool with_rises = runtime_rises_write_payload(rises);

    // One allocation in the usual case: containers of a session keep their size.
    static std::atomic<std::size_t> last_size{0};
    SnapshotBytes list;
    list.reserve(std::max(out->capacity(), last_size.load(std::memory_order_relaxed)));
    append_u32_le(list, kSnapshotMagic);
    append_u32_le(list, kSnapshotVersion);
    append_bytes(list, sha.data(), sha.size());
    // The eight fixed sections are CPU0, the five of kMachineSections, META and TIME; with both
    // optional ones the count is 10. It must match the append_section calls below, or read_layout
    // refuses the result.
    append_u32_le(list, 8 + (with_rises ? 1 : 0) + (with_mods ? 1 : 0));

    append_section(list, kTagCpu, [](SnapshotBytes& o) { write_cpu_section(o); });
    for (const MachineSection& s : kMachineSections)
        append_section(list, s.tag, [&](SnapshotBytes& o) { s.write(ctx, o); });
    append_section(list, kTagMeta, [&](SnapshotBytes& o) { write_meta(ctx, o); });
    append_section(list, kTagTime, [](SnapshotBytes& o) { runtime_clock_write_payload(o); });
    if (with_rises)
        append_section(list, kTagIrqRises, [&](SnapshotBytes& o) { append_bytes(o, rises.data(), rises.size()); });
    if (with_mods) append_section(list, kTagMods, [&](SnapshotBytes& o) { append_bytes(o, mods.data(), mods.size()); });

    // Relaxed order is enough: the value is only a hint for reserve, and a stale one costs at most
    // another allocation or some spare room.
    last_size.store(list.size(), std::memory_order_relaxed);
    *out = std::move(list);
    return true;
}

bool read_snapshot(const std::uint8_t* data, std::size_t size, const SnapshotContext& ctx, std::string* error) {
    // ---- validation: nothing changes until every check has passed ----
    if (!ctx.bus || !ctx.ppu) return fail(error, "snapshot: bus/ppu not wired");
    if (!data || size == 0) return fail(error, "snapshot: empty/unreadable memory state");
    SectionIndex index(data);
    if (!read_layout(data, size, ctx, index, error)) return false;
    if (!check_mods(ctx, index, error)) return false;

    const SnapshotReader time = index.reader(kTagTime);
    // The time and rises readers are kept for the apply phase and point into data, so the caller's
    // buffer must stay unchanged until the return.
    if (!runtime_clock_check_payload(time.cur, time.remaining(), error)) return false;
    const SnapshotReader rises = index.reader(kTagIrqRises);
    if (index.has(kTagIrqRises) && !runtime_rises_check_payload(rises.cur, rises.remaining(), error)) return false;

    SnapshotReader cpu = index.reader(kTagCpu);
    // With false the section is only checked; the pass with true comes after the console sections
    // have been checked as well.
    if (!read_cpu_section(cpu, false)) return fail(error, "snapshot: invalid CPU continuation");

    for (const MachineSection& s : kMachineSections) {
        // A fresh text for each section, so an empty one reliably means that this check gave no
        // reason.
        std::string why;
        if (s.check(ctx, index.reader(s.tag), &why)) continue;
        if (error) *error = why.empty() ? "snapshot: invalid machine section" : why;
        return false;
    }

    // ---- apply ----
    cpu = index.reader(kTagCpu);
    // Works on a reader taken anew from the index, so it starts at the first payload byte again.
    // The result is not needed, as the same bytes passed the check above.
    read_cpu_section(cpu, true);
    for (const MachineSection& s : kMachineSections) s.apply(ctx, index.reader(s.tag));

    if (index.has(kTagMeta)) {
        SnapshotReader meta = index.reader(kTagMeta);
        for (std::uint64_t* counter : {ctx.steps, ctx.cycles, ctx.sync_frames}) {
            // Read even when the counter is null, so that the next counter still gets its own
            // value.
            const std::uint64_t v = meta.read_u64();
            if (counter) *counter = v;
        }
    }
    if (index.has(kTagMods) && mod_state_has_providers(ctx.mods)) {
        std::string ignored;
        // CPU and console state are already replaced here, so a refusal could no longer leave the
        // machine as it was; the process ends instead.
        if (!mod_state_apply(ctx.mods, index.reader(kTagMods), &ignored)) std::abort();
    }
    runtime_clock_read_payload(time.cur, time.remaining(), nullptr);
    // Has to follow the clock payload, because the timers are aligned to the loaded clock less the
    // cycles still pending.
    ctx.bus->io.timers().align_clock(static_cast<std::uint32_t>(g_runtime_clock - g_runtime_pending_cycles));
    // Relative to the clock just loaded; without the section the positions stay forgotten.
    if (index.has(kTagIrqRises)) runtime_rises_read_payload(rises.cur, rises.remaining(), nullptr);
    return true;
}
