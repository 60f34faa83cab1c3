// The condition test, the shifter and the flag setters that the overlay
// header writes out in place of table calls: a probe built against the
// header by tcc and by the gcc-compatible compiler must give, for every
// operand of the tables below, the result and CPSR the runtime's own
// helpers give. The probe gets a table whose helper entries are null, so a
// call through the table would crash instead of passing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/fixture_files.h"
#include "gba/dma/dma.h"
#include "platform/dynamic_library.h"
#include "runtime/codegen/generated_code.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/plugins/function_hooks.h"
#include "selfheal/overlay/overlay_callbacks.h"
#include "selfheal/toolchain/overlay_toolchain.h"
#include "support/scratch_dir.h"

namespace {

// What every probe overlay starts with: the header, the export spelling for
// C and C++ and the init entry the loader calls.
constexpr char kProbeHead[] = R"(#include "overlay_runtime_arm.h"
#ifdef __cplusplus
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif
const GbaOverlayCallbacks* g_ovl = 0;
PROBE_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }
)";

// The op numbers are a private contract with runtime_helper and calls() below, so a case has to be
// added in all three places. The setters return 0 because their effect shows in the CPSR, which
// the test compares separately.
const std::string kProbe = std::string(kProbeHead) +
                           R"(PROBE_EXPORT uint32_t probe(uint32_t op, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    switch (op) {
    case 0: return arm_cond_passes(a);
    case 1: return arm_lsl_carry(a, b, (int)c);
    case 2: return arm_lsr_carry(a, b, (int)c);
    case 3: return arm_asr_carry(a, b, (int)c);
    case 4: return arm_ror_carry(a, b, (int)c);
    case 5: arm_set_nz(a); return 0;
    case 6: arm_set_nzc_logic(a, (int)b); return 0;
    case 7: arm_set_nzcv_add(a, b, c); return 0;
    case 8: arm_set_nzcv_adc(a, b, c, d); return 0;
    case 9: arm_set_nzcv_sub(a, b, c); return 0;
    case 10: arm_set_nzcv_sbc(a, b, c, d); return 0;
    }
    return 0xDEADu;
}
)";

using ProbeFn = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

// One row of the test table. Operands that an op does not take are left at 0, and a to d go to the
// probe in the same order as to the runtime's helper.
struct Call {
    std::uint32_t op, a, b, c, d;
};

// The runtime's helper for the same call.
std::uint32_t runtime_helper(const Call& k) {
    // Each case must pass its operands just as the same case in kProbe does, or the comparison
    // would be between two different calls.
    switch (k.op) {
        case 0: return arm_cond_passes(k.a);
        case 1: return arm_lsl_carry(k.a, k.b, static_cast<int>(k.c));
        case 2: return arm_lsr_carry(k.a, k.b, static_cast<int>(k.c));
        case 3: return arm_asr_carry(k.a, k.b, static_cast<int>(k.c));
        case 4: return arm_ror_carry(k.a, k.b, static_cast<int>(k.c));
        case 5: arm_set_nz(k.a); return 0;
        case 6: arm_set_nzc_logic(k.a, static_cast<int>(k.b)); return 0;
        case 7: arm_set_nzcv_add(k.a, k.b, k.c); return 0;
        case 8: arm_set_nzcv_adc(k.a, k.b, k.c, k.d); return 0;
        case 9: arm_set_nzcv_sub(k.a, k.b, k.c); return 0;
        case 10: arm_set_nzcv_sbc(k.a, k.b, k.c, k.d); return 0;
    }
    // The same marker the probe returns for an unknown op. A setter known to one side only would
    // give 0 against 0xDEAD and be reported.
    return 0xDEADu;
}

// Builds 1421 rows: 17 conditions, 720 shifts (4 ops, 9 values, 10 amounts, 2 set flags), 36 logic
// flag calls and 648 sums and differences over the 81 operand pairs. Each row is later run under
// 16 CPSR values, which makes 22736 comparisons.
std::vector<Call> calls() {
    // Values on both sides of the sign and carry borders: 0x7FFFFFFF + 1 overflows as a signed sum
    // without a carry, while 0xFFFFFFFF + 1 carries out and leaves zero.
    const std::uint32_t values[] = {0u,          1u,          2u,          0x7FFFFFFFu, 0x80000000u,
                                    0x80000001u, 0xFFFFFFFFu, 0x12345678u, 0xF0000000u};
    // ARM shifts change behaviour at 0 and around 32, and a C shift of a 32-bit value by 32 or
    // more is undefined, so the helpers need separate paths there. 255 is the largest amount a
    // register shift can ask for, since it uses the low byte.
    const std::uint32_t amounts[] = {0u, 1u, 4u, 31u, 32u, 33u, 63u, 64u, 200u, 255u};
    std::vector<Call> out;
    for (std::uint32_t cond = 0; cond < 16; ++cond) out.push_back({0, cond, 0, 0, 0});
    out.push_back({0, 0x1E, 0, 0, 0});  // only the low nibble picks the condition
    // Ops 1 to 4 are LSL, LSR, ASR and ROR. Both values of the set operand are run, because the
    // CPSR afterwards is compared in either case.
    for (std::uint32_t op = 1; op <= 4; ++op)
        for (std::uint32_t v : values)
            for (std::uint32_t n : amounts)
                for (std::uint32_t set : {0u, 1u}) out.push_back({op, v, n, set, 0});
    for (std::uint32_t v : values) {
        out.push_back({5, v, 0, 0, 0});
        // The carry operand 2 is nonzero with bit 0 clear, so a header that masks the bit and a
        // runtime that tests for nonzero, or the reverse, would part here.
        for (std::uint32_t carry : {0u, 1u, 2u}) out.push_back({6, v, carry, 0, 0});
    }
    for (std::uint32_t a : values)
        for (std::uint32_t b : values) {
            // The setters take the finished result as their third operand. Unsigned arithmetic
            // wraps, so 0xFFFFFFFF + 2 is passed as 1 and the carry has to be worked out from the
            // operands.
            out.push_back({7, a, b, a + b, 0});
            out.push_back({9, a, b, a - b, 0});
            for (std::uint32_t cin : {0u, 1u, 3u}) {
                // The result counts bit 0 of the carry operand alone, so 3 gives the same sum as
                // 1.
                out.push_back({8, a, b, cin, a + b + (cin & 1u)});
                // SBC subtracts one more when the carry is clear: 2 - 1 gives 0 with carry 0 and 1
                // with carry 1.
                out.push_back({10, a, b, cin, a - b - 1u + (cin & 1u)});
            }
        }
    return out;
}

// Every NZCV nibble, under an IRQ-mode Thumb CPSR whose low bits must stay.
std::vector<std::uint32_t> cpsr_values() {
    std::vector<std::uint32_t> out;
    // 0xB2 is the IRQ mask bit 0x80, the Thumb bit 0x20 and mode 0x12. With nzcv 5, Z and V are
    // set and the value is 0x500000B2.
    for (std::uint32_t nzcv = 0; nzcv < 16; ++nzcv) out.push_back((nzcv << 28) | 0xB2u);
    return out;
}

// The parameter is the compiler backend number, 1 for tcc and 0 for the gcc-compatible compiler,
// so each test below builds and loads its own probe per backend.
class OverlayFlagsTest : public ::testing::TestWithParam<int> {};

// Compiles kProbe, loads it and then runs each row twice from the same CPSR, first through the
// runtime's helper and then through the probe. The return value and the whole CPSR must agree.
TEST_P(OverlayFlagsTest, HeaderHelpersMatchTheRuntime) {
    const int backend = GetParam();
    std::string program, why;
    // A machine without this compiler skips the test, but once the compiler is found a failed
    // build is a failure.
    if (!selfheal::resolve_overlay_compiler(backend, program, why)) GTEST_SKIP() << why;
    quenlo_test::ScratchDir dir;
    const std::string source = dir / "probe.c";
    const std::string library = dir / "probe.so";
    quenlo_test::write_text(source, kProbe);
    std::vector<std::string> include;
    ASSERT_TRUE(selfheal::overlay_include_dirs(dir / "cache", include, why)) << why;
    const selfheal::CompilerRun ran = selfheal::run_compiler(
        selfheal::overlay_compile_argv(backend, program, include, library, source), dir / "probe.log");
    // The message is the compiler's own log, or the start error when there is no log to read
    // because the compiler never ran.
    ASSERT_EQ(ran.exit_code, 0) << quenlo_test::read_text(dir / "probe.log").value_or(ran.start_error);
    std::unique_ptr<corvantel::platform::DynamicLibrary> lib =
        corvantel::platform::DynamicLibrary::open_private(library, why);
    ASSERT_TRUE(lib) << why;
    // Both pointers lead into the loaded library, so lib has to stay alive until the last probe
    // call.
    const auto init = reinterpret_cast<void (*)(const GbaOverlayCallbacks*)>(lib->symbol("overlay_init"));
    const auto probe = reinterpret_cast<ProbeFn>(lib->symbol("probe"));
    ASSERT_TRUE(init && probe);

    GbaOverlayCallbacks table{};
    // The table is filled first because the probe still needs its other entries, such as the
    // pointer to the CPU state; only the helpers under test are cleared afterwards.
    overlay_callbacks_fill(&table);
    table.arm_cond_passes = nullptr;
    table.arm_lsl_carry = table.arm_lsr_carry = table.arm_asr_carry = table.arm_ror_carry = nullptr;
    table.arm_set_nz = nullptr;
    table.arm_set_nzc_logic = nullptr;
    table.arm_set_nzcv_add = table.arm_set_nzcv_sub = nullptr;
    table.arm_set_nzcv_adc = table.arm_set_nzcv_sbc = nullptr;
    // The probe keeps this pointer in g_ovl and does not copy the table, so the table must outlive
    // the calls below.
    init(&table);

    // g_cpu is shared by the whole process, so the CPSR is put back after the loop for the tests
    // that follow.
    const std::uint32_t saved = g_cpu.cpsr;
    int mismatches = 0;
    for (const Call& k : calls()) {
        for (const std::uint32_t cpsr : cpsr_values()) {
            g_cpu.cpsr = cpsr;
            const std::uint32_t want = runtime_helper(k);
            const std::uint32_t want_cpsr = g_cpu.cpsr;
            // The runtime's helper may have changed the flags, so the probe needs the starting
            // CPSR again.
            g_cpu.cpsr = cpsr;
            const std::uint32_t got = probe(k.op, k.a, k.b, k.c, k.d);
            const std::uint32_t got_cpsr = g_cpu.cpsr;
            if (got != want || got_cpsr != want_cpsr) {
                // Prints the first ten mismatches only, since one wrong helper could fail
                // thousands of rows; the full count is reported at the end.
                if (++mismatches <= 10)
                    ADD_FAILURE() << std::hex << "op " << k.op << " (" << k.a << ", " << k.b << ", " << k.c << ", "
                                  << k.d << ") cpsr " << cpsr << ": overlay " << got << "/" << got_cpsr << ", runtime "
                                  << want << "/" << want_cpsr;
            }
        }
    }
    g_cpu.cpsr = saved;
    EXPECT_EQ(mismatches, 0);
}

// Work-RAM loads and stores, the memory cost, the prefetch correction and
// the plug-in check of a function entry, which the header also writes out
// inline: for every address below the
// probe's answer, the bus's fetch state and the sync count must be the
// program's own, and only what is not work RAM may reach the table's bus
// entries. After another bus is attached the probe must use that one.
const std::string kBusProbe =
    std::string(kProbeHead) + R"(PROBE_EXPORT uint32_t probe(uint32_t op, uint32_t a, uint32_t b, uint32_t c) {
    switch (op) {
    case 0: return bus_read_u32(a);
    case 1: return bus_read_u16(a);
    case 2: return bus_read_u8(a);
    case 3: bus_write_u32(a, b); return 0;
    case 4: bus_write_u16(a, b); return 0;
    case 5: bus_write_u8(a, b); return 0;
    case 6: return runtime_mem_cycles(a, b, c);
    case 7: return (uint32_t)runtime_prefetch_adjust(b, 0u, a, c);
    case 8: return (uint32_t)gba_mod_function_entry(a, b, &g_cpu);
    case 9: return (uint32_t)runtime_prefetch_adjust(b, 0x080001B0u, a, c);
    }
    return 0xDEADu;
}
)";

// The program's side of each kBusProbe op. There is no case 8, because function entries are
// checked directly at the end of the test and not through compare.
std::uint32_t runtime_bus_op(std::uint32_t op, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    switch (op) {
        case 0: return bus_read_u32(a);
        case 1: return bus_read_u16(a);
        case 2: return bus_read_u8(a);
        case 3: bus_write_u32(a, b); return 0;
        case 4: bus_write_u16(a, b); return 0;
        case 5: bus_write_u8(a, b); return 0;
        case 6: return runtime_mem_cycles(a, static_cast<std::uint8_t>(b), c != 0);
        // The probe passes 0 as the data address, while this is the form that takes no data
        // address at all; the two must give the same correction.
        case 7: return static_cast<std::uint32_t>(runtime_prefetch_adjust(b, a, c != 0));
        // Emitted code's own form, for a load from the cartridge's literal pool.
        case 9: return static_cast<std::uint32_t>(runtime_prefetch_adjust(b, 0x080001B0u, a, c));
    }
    return 0xDEADu;
}

// The wrappers below count a call and then forward it to the program's own bus function, so an
// access that goes through the table still gives the right answer and leaves a trace. The
// runtime's side calls the bus directly and is not counted.
int g_table_bus_calls = 0;
std::uint32_t counted_read32(std::uint32_t a) { return ++g_table_bus_calls, bus_read_u32(a); }
std::uint32_t counted_read16(std::uint32_t a) { return ++g_table_bus_calls, bus_read_u16(a); }
std::uint32_t counted_read8(std::uint32_t a) { return ++g_table_bus_calls, bus_read_u8(a); }
void counted_write32(std::uint32_t a, std::uint32_t v) { ++g_table_bus_calls, bus_write_u32(a, v); }
void counted_write16(std::uint32_t a, std::uint32_t v) { ++g_table_bus_calls, bus_write_u16(a, v); }
void counted_write8(std::uint32_t a, std::uint32_t v) { ++g_table_bus_calls, bus_write_u8(a, v); }

// Counts the function entries that reach the table, apart from the bus calls, to show when the
// header answers by itself.
int g_table_entry_calls = 0;
int counted_entry(std::uint32_t pc, std::uint32_t mode, GuestCpuState* cpu) {
    ++g_table_entry_calls;
    return gba_mod_function_entry(pc, mode, cpu);
}
// A plug-in hook that leaves a mark in R0 and returns 1, so the test can tell that the hook ran
// and that its answer came back through the overlay.
int take_the_call(std::uint32_t, std::uint32_t, GuestCpuState* cpu) {
    cpu->R[0] = 0x5EEDu;
    return 1;
}

// Tells whether the header should serve an access inline: the whole width must fit before the end
// of the 256 KB or 32 KB block, after mirrors are folded. At 0x0203FFFE the offset is 0x3FFFE,
// which passes for a halfword (limit 0x3FFFE) but not for a word (limit 0x3FFFC), so the word goes
// through the table.
bool work_ram(std::uint32_t address, std::uint32_t width) {
    const std::uint32_t region = address >> 24;
    if (region == 2) return (address & 0x3FFFFu) <= 0x40000u - width;
    if (region == 3) return (address & 0x7FFFu) <= 0x8000u - width;
    return false;
}

// Runs each access on the program's bus and through the probe on the same attached machine, then
// checks the stores on a second machine, and last the function entry with and without a hook.
TEST_P(OverlayFlagsTest, BusAndEntryHelpersMatchTheRuntime) {
    const int backend = GetParam();
    std::string program, why;
    if (!selfheal::resolve_overlay_compiler(backend, program, why)) GTEST_SKIP() << why;
    quenlo_test::ScratchDir dir;
    quenlo_test::write_text(dir / "bus.c", kBusProbe);
    std::vector<std::string> include;
    ASSERT_TRUE(selfheal::overlay_include_dirs(dir / "cache", include, why)) << why;
    const selfheal::CompilerRun ran = selfheal::run_compiler(
        selfheal::overlay_compile_argv(backend, program, include, dir / "bus.so", dir / "bus.c"), dir / "bus.log");
    ASSERT_EQ(ran.exit_code, 0) << quenlo_test::read_text(dir / "bus.log").value_or(ran.start_error);
    std::unique_ptr<corvantel::platform::DynamicLibrary> lib =
        corvantel::platform::DynamicLibrary::open_private(dir / "bus.so", why);
    ASSERT_TRUE(lib) << why;
    const auto init = reinterpret_cast<void (*)(const GbaOverlayCallbacks*)>(lib->symbol("overlay_init"));
    using BusProbe = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
    const auto probe = reinterpret_cast<BusProbe>(lib->symbol("probe"));
    ASSERT_TRUE(init && probe);

    const std::vector<std::uint8_t> bios = quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile);
    const std::vector<std::uint8_t> rom = quenlo::fixtures::read_fixture("cart_cpu_bound.gba");
    runtime_harness::power_on_reset();
    // Held by pointer so that this machine can be destroyed in the middle of the test, while the
    // second one is still in use.
    auto first = std::make_unique<runtime_harness::Machine>();
    std::string error;
    ASSERT_TRUE(first->load(bios, rom, &error)) << error;
    first->attach();
    GbaOverlayCallbacks table{};
    overlay_callbacks_fill(&table);
    table.bus_read_u32 = counted_read32;
    table.bus_read_u16 = counted_read16;
    table.bus_read_u8 = counted_read8;
    table.bus_write_u32 = counted_write32;
    table.bus_write_u16 = counted_write16;
    table.bus_write_u8 = counted_write8;
    table.gba_mod_function_entry = counted_entry;
    // Both backends run in one process, and this counter is checked by its absolute value later.
    // The bus counter needs no reset because compare takes differences.
    g_table_entry_calls = 0;
    init(&table);

    // Covers both ends of each work RAM, where a word, a halfword or only a byte still fits, a
    // mirror of each (0x02FC0010 folds to offset 0x10, 0x03FF8020 to 0x20), and then regions that
    // must go through the table.
    const std::uint32_t addresses[] = {0x02000000u, 0x02000002u, 0x0203FFFCu, 0x0203FFFEu, 0x0203FFFFu,
                                       0x02FC0010u, 0x03000000u, 0x03007FFCu, 0x03007FFEu, 0x03007FFFu,
                                       0x03FF8020u, 0x00000100u, 0x04000130u, 0x05000000u, 0x06000000u,
                                       0x080000C0u, 0x0D000000u, 0x0E000000u, 0x10000000u, 0xFFFFFFFCu};
    // A Thumb user-mode pc in the cartridge, then one in the BIOS.
    const std::uint32_t pcs[] = {0x08000126u, 0x00000180u};
    const std::uint32_t saved_pc = g_cpu.R[15], saved_cpsr = g_cpu.cpsr;
    int mismatches = 0;
    // Bytes that differ everywhere, so a read from the wrong place shows.
    for (std::size_t i = 0; i < sizeof first->bus().ewram; ++i)
        first->bus().ewram[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // With these factors the two fills differ at every equal offset, since 7i + 1 and 5i + 2 are
    // 2i - 1 apart, which is odd. A read from the wrong RAM therefore cannot match by chance.
    for (std::size_t i = 0; i < sizeof first->bus().iwram; ++i)
        first->bus().iwram[i] = static_cast<std::uint8_t>(i * 5 + 2);
    // through_table: the one table call the access must make (else none).
    auto compare = [&](std::uint32_t op, std::uint32_t a, std::uint32_t b, std::uint32_t c, bool through_table) {
        gba::GbaBus& bus = *g_runtime_bus;
        const std::uint64_t sync = g_runtime_io_sync_count;
        // The program goes first and its result, sync count and fetch state become the
        // expectation.
        const std::uint32_t want = runtime_bus_op(op, a, b, c);
        const std::uint64_t want_sync = g_runtime_io_sync_count - sync;
        const auto want_fetch = std::make_tuple(bus.fetch_pc, bus.bios_readable, bus.fetch_thumb);
        // Overwrites the fetch state the program's access just left, so a load through the probe
        // matches only if it sets these fields itself.
        bus.fetch_pc = 0x1234u, bus.bios_readable = 7, bus.fetch_thumb = 7;
        const int calls = g_table_bus_calls;
        const std::uint64_t before = g_runtime_io_sync_count;
        const std::uint32_t got = probe(op, a, b, c);
        const std::uint64_t got_sync = g_runtime_io_sync_count - before;
        // Only the loads, ops 0 to 2, are held to the fetch state; for the other ops the values
        // planted above may remain.
        const bool fetch_same =
            op >= 3 || std::make_tuple(bus.fetch_pc, bus.bios_readable, bus.fetch_thumb) == want_fetch;
        // Exact in both directions: a work RAM access that takes the table fails, and so does
        // another access that bypasses it or calls it twice.
        const bool table_ok = g_table_bus_calls - calls == (through_table ? 1 : 0);
        if (got != want || got_sync != want_sync || !fetch_same || !table_ok) {
            if (++mismatches <= 10)
                ADD_FAILURE() << std::hex << "op " << op << " (" << a << ", " << b << ", " << c << ") pc "
                              << g_cpu.R[15] << ": overlay " << got << " sync +" << got_sync << ", runtime " << want
                              << " sync +" << want_sync << (fetch_same ? "" : ", fetch state differs")
                              << (table_ok ? "" : ", wrong table calls");
        }
    };
    // The program counter matters because a BIOS read gives the real bytes only to code running in
    // the BIOS.
    for (const std::uint32_t pc : pcs) {
        g_cpu.R[15] = pc;
        // The Thumb bit 0x20 plus mode 0x1F, with both interrupt masks clear.
        g_cpu.cpsr = 0x3Fu;
        for (const std::uint32_t a : addresses) {
            const std::uint32_t widths[] = {4, 2, 1};
            // w selects the width and the op together: loads are ops 0 to 2 and stores 3 to 5,
            // each in the order word, halfword, byte.
            for (std::uint32_t w = 0; w < 3; ++w) {
                const bool ram = work_ram(a, widths[w]);
                // The store comes before the load, so the load sees a value that depends on the
                // address, and a full word is passed even for the narrower stores.
                compare(3 + w, a, 0xA5C3E187u + a, 0, !ram);
                compare(w, a, 0, 0, !ram);
            }
            for (const std::uint32_t size : {1u, 2u, 4u})
                for (const std::uint32_t seq : {0u, 1u}) compare(6, a, size, seq, false);
        }
        // For ops 7 and 9 the operands are the pc, the cycles and the Thumb flag, in that order.
        for (const std::uint32_t cycles : {1u, 3u, 9u})
            for (const std::uint32_t thumb : {0u, 1u}) compare(7, pc, cycles, thumb, false);
        // With the buffer on, a data access in the cartridge corrects nothing.
        bus_write_u16(0x04000204u, 0x4000);
        for (const std::uint32_t cycles : {1u, 3u, 9u})
            for (const std::uint32_t thumb : {0u, 1u}) compare(9, pc, cycles, thumb, false);
        // Turns the buffer off again, so the pass for the second pc starts from the same setting
        // as the first.
        bus_write_u16(0x04000204u, 0);
        // While a DMA starts, work RAM too waits for its data cycle: every
        // access goes to the program.
        gba::g_dma_starting = 1;
        // These addresses were served inline above; now each access must make one table call.
        for (const std::uint32_t a : {0x02000000u, 0x0203FFFCu, 0x03000000u, 0x03007FFCu})
            for (std::uint32_t w = 0; w < 3; ++w) {
                compare(3 + w, a, 0x5AC3E187u + a, 0, true);
                compare(w, a, 0, 0, true);
            }
        // Has to be cleared before the next pass, which again expects work RAM accesses to stay
        // out of the table.
        gba::g_dma_starting = 0;
    }

    // Another machine: the overlay's stores land in its RAM, not the first one's.
    first->detach();
    // The first machine is detached but still alive, so a store through a stale pointer would land
    // in its RAM and leave the second one's bytes wrong.
    runtime_harness::Machine second;
    ASSERT_TRUE(second.load(bios, rom, &error)) << error;
    second.attach();
    probe(3, 0x02000010u, 0x11223344u, 0);
    probe(5, 0x03000020u, 0x99u, 0);
    std::uint32_t word = 0;
    std::memcpy(&word, second.bus().ewram + 0x10, 4);
    EXPECT_EQ(word, 0x11223344u);
    EXPECT_EQ(second.bus().iwram[0x20], 0x99u);
    // The load must follow the new bus too, not only the stores.
    EXPECT_EQ(probe(0, 0x02000010u, 0, 0), 0x11223344u);
    first.reset();

    // A function entry asks the plug-in hooks only while one is enabled,
    // and then gets the hook's answer.
    EXPECT_EQ(probe(8, 0x08000138u, 1, 0), 0u);
    // No hook is enabled yet, so the header answers 0 without asking the table.
    EXPECT_EQ(g_table_entry_calls, 0);
    ASSERT_EQ(gba_mod_register_function_hook("probe", 0x08000138u, 1, take_the_call), 1);
    ASSERT_EQ(gba_mod_enable_function_hooks("probe", 1), 1);
    g_cpu.R[0] = 0;
    EXPECT_EQ(probe(8, 0x08000138u, 1, 0), 1u);
    EXPECT_EQ(g_cpu.R[0], 0x5EEDu);
    // No hook is registered at this address, but one is enabled elsewhere, so the table is asked
    // and answers 0. That makes the second of the two counted calls.
    EXPECT_EQ(probe(8, 0x0800011Cu, 1, 0), 0u);
    EXPECT_EQ(g_table_entry_calls, 2);
    // Hooks belong to the process, so the one registered here must go before another backend or
    // test runs.
    gba_mod_function_hooks_reset();
    g_cpu.R[15] = saved_pc;
    g_cpu.cpsr = saved_cpsr;
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, OverlayFlagsTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 1 ? "tcc" : "gcc");
                         });

}  // namespace
