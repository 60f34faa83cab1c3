// The console's sections. Their payload readers fill in zeros for a short
// payload and ignore what follows their fields, so beyond each owner's own
// check the container refuses a payload that the reader would not consume
// exactly: a half-read section must never reach the running machine.
#include "diagnostics/snapshot/machine_sections.h"

#include <atomic>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/ppu.h"

namespace {

bool refuse(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

std::string tag_text(std::uint32_t tag) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[static_cast<std::size_t>(i)] = static_cast<char>(tag >> (8 * i));
    return s;
}

// A payload must hold exactly `expected` bytes.
bool exact_size(std::uint32_t tag, std::size_t size, std::size_t expected, std::string* error) {
    if (size < expected)
        return refuse(error, "snapshot: truncated " + tag_text(tag) + " section (" + std::to_string(size) + " of " +
                                 std::to_string(expected) + " bytes)");
    if (size > expected)
        return refuse(error, "snapshot: " + tag_text(tag) + " section of " + std::to_string(size) +
                                 " bytes is longer than its " + std::to_string(expected) + "-byte layout");
    return true;
}

// The bus and sound layouts are fixed by this build; their size is what the
// running block's writer produces, measured once.
template <class Block>
std::size_t layout_size(std::atomic<std::size_t>& cache, const Block& block) {
    std::size_t size = cache.load(std::memory_order_relaxed);
    if (size == 0) {
        SnapshotBytes probe;
        block.write_snapshot(probe);
        size = probe.size();
        cache.store(size, std::memory_order_relaxed);
    }
    return size;
}

std::atomic<std::size_t> g_bus_layout{0};
std::atomic<std::size_t> g_audio_layout{0};

// ---- BUS0 ----
void write_bus(const SnapshotContext& ctx, SnapshotBytes& out) { ctx.bus->write_snapshot(out); }
bool check_bus(const SnapshotContext& ctx, SnapshotReader in, std::string* error) {
    if (!ctx.bus->check_snapshot(in, error)) return false;
    return exact_size(kTagBus, in.remaining(), layout_size(g_bus_layout, *ctx.bus), error);
}
void apply_bus(const SnapshotContext& ctx, SnapshotReader in) { ctx.bus->read_snapshot(in); }

// ---- IO_0 ----
void write_io(const SnapshotContext& ctx, SnapshotBytes& out) { ctx.bus->io.write_snapshot(out); }
bool check_io(const SnapshotContext&, SnapshotReader in, std::string* error) {
    if (!exact_size(kTagIo, in.remaining(), gba::IoBlock::kSnapshotSize, error)) return false;
    return gba::IoBlock::check_snapshot(in, error);
}
void apply_io(const SnapshotContext& ctx, SnapshotReader in) {
    ctx.bus->io.read_snapshot(in);
    ctx.bus->refresh_wait_states();
}

// ---- AUD0 ----
void write_audio(const SnapshotContext& ctx, SnapshotBytes& out) { ctx.bus->apu.write_snapshot(out); }
bool check_audio(const SnapshotContext& ctx, SnapshotReader in, std::string* error) {
    if (!exact_size(kTagAudio, in.remaining(), layout_size(g_audio_layout, ctx.bus->apu), error)) return false;
    return gba::Apu::check_snapshot(in, error);
}
void apply_audio(const SnapshotContext& ctx, SnapshotReader in) { ctx.bus->apu.read_snapshot(in); }

// ---- SAV0 ----
// The chip images make the length variable: a scratch set of chips reads
// the payload to see where it really ends.
void write_save(const SnapshotContext& ctx, SnapshotBytes& out) { ctx.bus->saves.write_snapshot(out); }
bool check_save(const SnapshotContext&, SnapshotReader in, std::string* error) {
    if (!gba::SaveChips::check_snapshot(in, error)) return false;
    gba::SaveChips scratch;
    SnapshotReader probe = in;
    if (!scratch.read_snapshot(probe, error)) return false;
    if (!probe.ok) return refuse(error, "snapshot: truncated SAV0 section");
    if (probe.remaining() != 0)
        return refuse(error, "snapshot: SAV0 section has " + std::to_string(probe.remaining()) + " bytes past its end");
    return true;
}
void apply_save(const SnapshotContext& ctx, SnapshotReader in) { ctx.bus->saves.read_snapshot(in); }

// ---- PPU0 ----
// The PPU's reader leaves it alone for display counters it can never reach;
// the same rule is checked here, before anything else has been applied.
void write_ppu(const SnapshotContext& ctx, SnapshotBytes& out) { ctx.ppu->write_snapshot(out); }
bool check_ppu(const SnapshotContext&, SnapshotReader in, std::string* error) {
    if (!exact_size(kTagPpu, in.remaining(), gba::GbaPpu::kSnapshotSize, error)) return false;
    const std::uint32_t line = in.read_u32();
    const std::uint32_t dot = in.read_u32();
    const std::uint32_t dot_cycles = in.read_u32();
    const std::uint32_t vcount = in.read_u16();
    if (line >= gba::kPpuLinesPerFrame || dot >= gba::kPpuDotsPerLine || dot_cycles >= gba::kPpuCyclesPerDot ||
        vcount >= gba::kPpuLinesPerFrame)
        return refuse(error, "snapshot: invalid display timing in PPU0");
    return true;
}
void apply_ppu(const SnapshotContext& ctx, SnapshotReader in) { ctx.ppu->read_snapshot(in); }

}  // namespace

const MachineSection kMachineSections[5] = {
    {kTagBus, write_bus, check_bus, apply_bus},         {kTagIo, write_io, check_io, apply_io},
    {kTagAudio, write_audio, check_audio, apply_audio}, {kTagSave, write_save, check_save, apply_save},
    {kTagPpu, write_ppu, check_ppu, apply_ppu},
};
