#pragma once
// The dispatcher turns a guest pc and the current instruction set into the
// host function that implements the code there, and runs it. What the
// tables do not hold goes to the run-time recompiler's healed functions and
// finally to the dispatch-miss path, which interprets it.
#include <cstdint>

// One record of a dispatch table.
struct GuestDispatchEntry {
    std::uint32_t guest_pc;  // bit 0 clear
    std::uint8_t thumb;      // 1 Thumb, 0 ARM
    std::uint8_t mid_entry;  // 1: guest_pc is inside host_fn, which resumes there
    std::uint16_t reserved;
    void (*host_fn)();
};

// The generated code's tables, sorted by guest_pc, ARM before Thumb, a
// function's own entry before other functions' mid entries. Empty until a
// generated source provides them.
extern const GuestDispatchEntry g_guest_dispatch_table[];
extern const std::uint32_t g_guest_dispatch_count;
extern const GuestDispatchEntry g_bios_dispatch_table[];
extern const std::uint64_t g_bios_dispatch_count;

inline constexpr std::uint32_t kRuntimeDispatchCacheSlots = 4096;

struct RuntimeDispatchCacheSlot {
    const GuestDispatchEntry* table;
    const GuestDispatchEntry* entry;
};
extern RuntimeDispatchCacheSlot g_runtime_dispatch_cache[kRuntimeDispatchCacheSlots];

// Nonzero: the guest pc at which the next host function must resume.
extern std::uint32_t g_runtime_resume_pc;
extern thread_local GuestDispatchEntry g_runtime_dispatch_result;
extern thread_local std::uint32_t g_runtime_tls_target;
// Clears the calling thread's dispatch result, target and native RAM base
// (a thread that takes over guest execution starts with it).
void runtime_thread_reset();

// Cached lower-bound search of one table; thumb 0 or 1.
const GuestDispatchEntry* runtime_lookup_dispatch_table(const GuestDispatchEntry* table, std::uint32_t count,
                                                        std::uint32_t pc, std::uint32_t thumb);

// The entry to call for target, or null when the pc was handled (or
// deferred) already.
const GuestDispatchEntry* runtime_native_dispatch(std::uint32_t target);

// These end in a tail call of the host function found, so a guest program
// that keeps jumping through them runs in bounded host stack.
void runtime_dispatch(std::uint32_t target);
void runtime_dispatch_with_exchange(std::uint32_t target);
void runtime_dispatch_tls();
void runtime_dispatch_with_exchange_tls();

int runtime_pc_has_native_code(std::uint32_t pc, std::uint32_t thumb);

// Points the dispatcher at other tables (tests, tools); null tables with
// count 0 are allowed. Clears the cache.
void runtime_set_dispatch_tables(const GuestDispatchEntry* game, std::uint32_t game_count,
                                 const GuestDispatchEntry* bios, std::uint32_t bios_count);
// Back to the generated tables. Clears the cache.
void runtime_use_generated_dispatch_tables();
void runtime_dispatch_cache_clear();

// Moves whenever an answer the dispatcher gave may no longer be the one it
// would give: the tables, the healed functions or the RAM-code views
// changed, or a hook that dispatch asks first was set or cleared. Answers
// kept outside the dispatcher (the overlays' transfer forms) count only
// while it stands where it stood when they were given. Never 0.
extern std::uint64_t g_runtime_dispatch_generation;
inline void runtime_dispatch_answers_changed() { ++g_runtime_dispatch_generation; }
// Where a quiet spell of emitted code starts: moves the generation when a
// hook dispatch asks first differs from the last look. Only healed answers
// are kept over spells, so the look is needed only while healing is on or
// was on at the last look (g_runtime_dispatch_noted_healing).
void runtime_dispatch_note_hooks();
extern std::uint8_t g_runtime_dispatch_noted_healing;
// The dispatcher's record as a new process has it: hook slots and the
// watched PCs, the heal request slot, the resume PC and this thread's
// result, the generated tables, and the caches emptied. The RAM-code view
// slots that static constructors filled stay.
void runtime_dispatch_reset();
