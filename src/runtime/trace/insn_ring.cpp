/*
 * Keeps the newest guest instructions in a circular buffer and exports them as a binary image, a
 * CSV or a list of cycle counts. Recording copies the CPU state into the slot at the write index,
 * then advances the index and a count that stops at capacity. The readers derive the oldest slot
 * from those two numbers, so they see records in execution order even after the ring has wrapped.
 * The buffer is allocated by the first recording and freed only by a reset.
 */
#include "runtime/trace/insn_ring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/folder_write.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/scheduler/scheduler.h"

std::uint32_t g_runtime_insn_trace = 0;

namespace {

struct InsnRing {
    InsnRingRecord* records = nullptr;  // kInsnRingCapacity records once allocated
    std::uint32_t index = 0;
    std::uint32_t count = 0;
};
InsnRing g_insn;

// The i-th of the newest n records, oldest first.
const InsnRingRecord& held(std::uint32_t n, std::uint32_t i) {
    // n must not exceed the held count. With index 3 and n 2 this gives slot 1, so slots 1 and 2
    // are read; in a full ring with n at capacity it gives index itself, the slot overwritten
    // next.
    const std::uint32_t first = (g_insn.index + kInsnRingCapacity - n) % kInsnRingCapacity;
    return g_insn.records[(first + i) % kInsnRingCapacity];
}

bool has_records() { return g_insn.records != nullptr && g_insn.count != 0; }

// Shifting bytes out low end first makes the file little-endian on any host.
void put_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_u64(unsigned char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

void runtime_insn_fp() {
    if (g_insn.records == nullptr) {
        // calloc hands out zero pages that cost nothing until written.
        g_insn.records = static_cast<InsnRingRecord*>(std::calloc(kInsnRingCapacity, sizeof(InsnRingRecord)));
        if (g_insn.records == nullptr) {
            // Without memory the trace switches itself off, so callers that test the flag stop
            // coming here.
            g_runtime_insn_trace = 0;
            return;
        }
    }
    InsnRingRecord& r = g_insn.records[g_insn.index];
    r.cycles = g_runtime_clock;
    r.pc = g_cpu.R[15];
    r.cpsr = g_cpu.cpsr;
    std::memcpy(r.r, g_cpu.R, sizeof r.r);
    g_insn.index = (g_insn.index + 1) % kInsnRingCapacity;
    if (g_insn.count < kInsnRingCapacity) ++g_insn.count;
}

void runtime_insn_ring_reset() {
    std::free(g_insn.records);
    g_insn = InsnRing{};
    g_runtime_insn_trace = 0;
}

void runtime_insn_ring_clear() {
    // The buffer stays allocated with its old contents; a zero count is what hides them from the
    // readers.
    g_insn.index = 0;
    g_insn.count = 0;
}

std::uint32_t runtime_insn_ring_count() { return g_insn.count; }

bool runtime_insn_ring_write_to(std::FILE* f, std::uint32_t& records) {
    records = 0;
    if (f == nullptr || !has_records()) return false;
    unsigned char header[16];
    std::memcpy(header, "GFP1", 4);
    // The header is 16 bytes: the tag, the record size (80) at offset 4 and a 64-bit record count
    // at offset 8.
    put_u32(header + 4, sizeof(InsnRingRecord));
    put_u64(header + 8, g_insn.count);
    bool ok = std::fwrite(header, 1, sizeof header, f) == sizeof header;
    unsigned char rec[sizeof(InsnRingRecord)];
    for (std::uint32_t i = 0; ok && i < g_insn.count; ++i) {
        const InsnRingRecord& r = held(g_insn.count, i);
        put_u64(rec, r.cycles);
        put_u32(rec + 8, r.pc);
        put_u32(rec + 12, r.cpsr);
        for (int k = 0; k < 16; ++k) put_u32(rec + 16 + 4 * k, r.r[k]);
        ok = std::fwrite(rec, 1, sizeof rec, f) == sizeof rec;
    }
    // Stays 0 after a failed write, even if part of the image already reached the stream.
    if (ok) records = g_insn.count;
    return ok;
}

std::uint32_t runtime_insn_ring_write(const char* path) {
    // Checked before the file is made, so an empty ring never gets as far as write_made_file.
    if (path == nullptr || !has_records()) return 0;
    const auto fill = [](std::FILE* f) {
        std::uint32_t records = 0;
        return runtime_insn_ring_write_to(f, records);
    };
    if (corvantel::platform::write_made_file(path, fill) != corvantel::platform::WriteStatus::ok) return 0;
    return g_insn.count;
}

std::uint32_t runtime_insn_ring_write_csv(const char* path, std::uint32_t max) {
    if (path == nullptr || !has_records()) return 0;
    const std::uint32_t n = (max != 0 && max < g_insn.count) ? max : g_insn.count;
    const auto fill = [n](std::FILE* f) {
        std::fputs("idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15\n", f);
        for (std::uint32_t i = 0; i < n; ++i) {
            const InsnRingRecord& r = held(n, i);
            // idx numbers the exported rows from 0 at the oldest one; it is not a ring slot.
            std::fprintf(f, "%u,%llu,0x%08X,0x%08X", i, static_cast<unsigned long long>(r.cycles), r.pc, r.cpsr);
            for (std::uint32_t v : r.r) std::fprintf(f, ",0x%08X", v);
            std::fputc('\n', f);
        }
        return true;
    };
    if (corvantel::platform::write_made_file(path, fill) != corvantel::platform::WriteStatus::ok) return 0;
    return n;
}

std::uint32_t runtime_insn_ring_cycles_at(std::uint32_t pc, std::uint32_t max, std::uint64_t* out) {
    if (!has_records() || out == nullptr || max == 0) return 0;
    std::uint32_t stored = 0;
    // The scan starts at the oldest record and stops at max, so when more match, the newest
    // matches are the ones left out.
    for (std::uint32_t i = 0; i < g_insn.count && stored < max; ++i) {
        const InsnRingRecord& r = held(g_insn.count, i);
        if (r.pc == pc) out[stored++] = r.cycles;
    }
    return stored;
}
