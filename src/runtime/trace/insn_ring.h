#pragma once
// The instruction ring: the newest 8,388,608 executed guest instructions
// with all sixteen registers, written as a "GFP1" file or a CSV.
#include <cstdint>
#include <cstdio>

// One record; also the record layout of the "GFP1" file (80 bytes).
struct InsnRingRecord {
    std::uint64_t cycles;
    std::uint32_t pc;
    std::uint32_t cpsr;
    std::uint32_t r[16];
};
static_assert(sizeof(InsnRingRecord) == 80);

inline constexpr std::uint32_t kInsnRingCapacity = 0x800000;

extern std::uint32_t g_runtime_insn_trace;

// Appends g_cpu as it stands (allocates the ring at first use).
void runtime_insn_fp();
void runtime_insn_ring_clear();
// The ring as a new process has it: switched off, its records given back.
void runtime_insn_ring_reset();
std::uint32_t runtime_insn_ring_count();
// "GFP1" file of the held records, oldest first; returns the records written.
std::uint32_t runtime_insn_ring_write(const char* path);
// The same "GFP1" image into an open stream; false when nothing is held or
// a write failed.
bool runtime_insn_ring_write_to(std::FILE* f, std::uint32_t& records);
// CSV of the newest min(held, max) records (max 0 = all); returns the rows.
std::uint32_t runtime_insn_ring_write_csv(const char* path, std::uint32_t max);
// Cycles of up to max held records at pc, oldest first.
std::uint32_t runtime_insn_ring_cycles_at(std::uint32_t pc, std::uint32_t max, std::uint64_t* out);
