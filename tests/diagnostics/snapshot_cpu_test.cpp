// "CPU0": the register block, the call-return stack and the SWI ledger.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/snapshot/cpu_section.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exceptions/exceptions.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hand-built payloads go through read_cpu_section, and the global core state is compared before
// and after. A payload is 45 block words, a count with that many call words, and a count with that
// many 8-byte ledger entries, all little-endian. The reader runs in two modes: with apply false it
// may only judge the bytes, and with apply true it also loads them, but a refused payload must
// change nothing in either mode. SetUp sets the shared globals anew for each test.
void put32(Bytes& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// A payload built by hand: block words 0x1000 + i, then the lists.
Bytes payload(std::uint32_t n, std::uint32_t m, std::uint32_t n_field, std::uint32_t m_field) {
    Bytes p;
    // The base value matters: word 16 becomes 0x1010, whose low five bits are 0x10, User mode. A
    // base giving no valid mode would make the reader refuse every payload built here.
    for (std::uint32_t i = 0; i < 45; ++i) put32(p, 0x1000 + i);
    // The stored count is separate from the number of entries written, so the two can disagree.
    // With n = 3 and n_field = 4 the reader takes the ledger count as the fourth call and then has
    // no bytes left for a ledger count.
    put32(p, n_field);
    for (std::uint32_t i = 0; i < n; ++i) put32(p, 0x08000100 + 4 * i);
    put32(p, m_field);
    for (std::uint32_t i = 0; i < m; ++i) {
        // The low word of a ledger entry comes first, so the first entry reads as
        // 0x0800123408001238.
        put32(p, 0x08001238 + i);
        put32(p, 0x08001234 + i);
    }
    return p;
}

// The payload is taken by value, so the caller's copy keeps its length.
Bytes prefix(Bytes p, std::size_t n) {
    p.resize(n);
    return p;
}

struct CoreState {
    Bytes cpu;
    std::vector<std::uint32_t> calls;
    std::vector<std::uint64_t> ledger;
    bool operator==(const CoreState&) const = default;
};

// The result is a copy of the globals, so it can be held against them after a read.
CoreState core_state() {
    CoreState s;
    s.cpu.resize(sizeof g_cpu);
    std::memcpy(s.cpu.data(), &g_cpu, sizeof g_cpu);
    s.calls.assign(runtime_call_stack_entries(), runtime_call_stack_entries() + runtime_call_stack_depth());
    runtime_swi_ledger_save(s.ledger);
    return s;
}

class CpuSectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::uint32_t i = 0; i < 16; ++i) g_cpu.R[i] = 0xAA00 + i;
        g_cpu.cpsr = 0x6000001F;
        const std::uint32_t calls[] = {0x08000201, 0x08000301};
        runtime_call_stack_restore(calls, 2);
        runtime_swi_ledger_restore({0x0800123408001238ull});
    }
    bool read(const Bytes& p, bool apply) {
        // Each call makes a new reader, so checking and applying both start at the first byte.
        SnapshotReader r = SnapshotReader::over(p.data(), p.size());
        return read_cpu_section(r, apply);
    }
};

TEST_F(CpuSectionTest, WriterEmitsBlockStackAndLedgerLittleEndian) {
    Bytes out;
    write_cpu_section(out);
    // Two calls take 8 bytes and one ledger entry takes 8, which makes 204.
    ASSERT_EQ(out.size(), 188u + 2 * 4 + 8);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0x00, 0xAA, 0, 0}));        // R0
    EXPECT_EQ(Bytes(out.begin() + 64, out.begin() + 68), (Bytes{0x1F, 0, 0, 0x60}));  // CPSR
    // The lists start at byte 180, right after 45 words of 4 bytes.
    EXPECT_EQ(Bytes(out.begin() + 180, out.end()), (Bytes{2, 0, 0, 0, 0x01, 0x02, 0,    0x08, 0x01, 0x03, 0,    0x08,
                                                          1, 0, 0, 0, 0x38, 0x12, 0x00, 0x08, 0x34, 0x12, 0x00, 0x08}));
}

TEST_F(CpuSectionTest, EmptyStackAndLedgerGiveExactly188Bytes) {
    runtime_call_stack_restore(nullptr, 0);
    runtime_swi_ledger_restore({});
    Bytes out;
    write_cpu_section(out);
    // Both counts are written even when they are zero: 180 + 4 + 4.
    ASSERT_EQ(out.size(), 188u);
    EXPECT_EQ(Bytes(out.begin() + 180, out.end()), Bytes(8, 0));
}

TEST_F(CpuSectionTest, ListLimitsAndExactLength) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool valid;
    };
    Bytes longer = payload(2, 1, 2, 1);
    longer.push_back(0);
    Bytes in_list = payload(2, 1, 2, 1);
    // The full payload is 204 bytes and the ledger entry starts at 196, so cutting 3 bytes leaves
    // 5 of its 8.
    in_list.resize(in_list.size() - 3);
    // The payloads one past a limit carry all their bytes, so only the limit can refuse them. The
    // prefix of 186 bytes holds the block, the call count and half of the ledger count.
    const Case cases[] = {
        {"1024 calls", payload(1024, 0, 1024, 0), true},
        {"1025 calls with their bytes", payload(1025, 0, 1025, 0), false},
        {"64 ledger entries", payload(0, 64, 0, 64), true},
        {"65 ledger entries", payload(0, 65, 0, 65), false},
        {"one byte too many", longer, false},
        {"ends inside the ledger", in_list, false},
        {"ends inside the block", prefix(payload(0, 0, 0, 0), 179), false},
        {"call count larger than the bytes", payload(3, 0, 4, 0), false},
        {"no ledger count", prefix(payload(0, 0, 0, 0), 186), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This is taken anew for each case, because a valid case before it has loaded its own
        // values.
        const CoreState before = core_state();
        EXPECT_EQ(read(c.bytes, false), c.valid);
        EXPECT_TRUE(core_state() == before) << "checking changed the core";
        EXPECT_EQ(read(c.bytes, true), c.valid);
        if (!c.valid) {
            EXPECT_TRUE(core_state() == before);
        }
    }
}

// Word 15 is R15, word 16 the CPSR.
Bytes with_pc_cpsr(std::uint32_t pc, std::uint32_t cpsr) {
    Bytes p = payload(1, 1, 1, 1);
    for (int i = 0; i < 4; ++i) {
        // Words 15 and 16 start at bytes 15 * 4 = 60 and 16 * 4 = 64.
        p[60 + i] = static_cast<std::uint8_t>(pc >> (8 * i));
        p[64 + i] = static_cast<std::uint8_t>(cpsr >> (8 * i));
    }
    return p;
}

TEST_F(CpuSectionTest, ModeBitsTheCpuCannotHoldAreRefused) {
    struct Case {
        std::uint32_t pc, cpsr;
        bool valid;
    };
    // Only the low five bits of the CPSR decide. 0xFFFFFFFF gives 0x1F and passes, 0xFFFFFFF5
    // gives 0x15 and is refused, and 0x0B lacks bit 4, which all valid modes have. The PC is not
    // restricted.
    const Case cases[] = {
        {0x08000100, 0x0000001F, true},  {0x08000102, 0x0000003F, true},   // System ARM, System Thumb
        {0x00000018, 0x000000D2, true},  {0x00000004, 0x0000009B, true},   // IRQ, Undefined
        {0x03000000, 0xF0000010, true},  {0x03000000, 0x000000D1, true},   // User, FIQ
        {0x00000008, 0x00000093, true},  {0x00000010, 0x00000097, true},   // Supervisor, Abort
        {0xFFFFFFFF, 0x0000001F, true},  {0xFFFFFFFF, 0x0000003F, true},   // a PC into open bus
        {0xFFFFFFFF, 0x0000000B, false}, {0x08000102, 0xFFFFFFFF, true},   // no mode; every bit set
        {0x08000100, 0x00000000, false}, {0x08000100, 0x0000000B, false},  // no mode at all
        {0x08000100, 0x00000014, false}, {0x08000100, 0xFFFFFFF5, false},  // reserved mode values
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "pc=0x" << c.pc << " cpsr=0x" << c.cpsr);
        const CoreState before = core_state();
        EXPECT_EQ(read(with_pc_cpsr(c.pc, c.cpsr), false), c.valid);
        EXPECT_TRUE(core_state() == before);
        EXPECT_EQ(read(with_pc_cpsr(c.pc, c.cpsr), true), c.valid);
        if (c.valid) {
            // Both words must arrive unaltered, even an odd PC or a CPSR with every bit set.
            EXPECT_EQ(g_cpu.R[15], c.pc);
            EXPECT_EQ(g_cpu.cpsr, c.cpsr);
        } else {
            EXPECT_TRUE(core_state() == before);
        }
    }
}

TEST_F(CpuSectionTest, ApplyLoadsBlockStackAndLedger) {
    ASSERT_TRUE(read(payload(3, 2, 3, 2), true));
    EXPECT_EQ(g_cpu.R[0], 0x1000u);
    EXPECT_EQ(g_cpu.cpsr, 0x1010u);
    // This is word 44, the last of the block, so it shows that no field before it was skipped or
    // read twice.
    EXPECT_EQ(g_cpu.r8_r12_fiq[4], 0x1000u + 44);
    ASSERT_EQ(runtime_call_stack_depth(), 3u);
    EXPECT_EQ(runtime_call_stack_entries()[2], 0x08000108u);
    // All three restored calls count as hostless, equal to the depth.
    EXPECT_EQ(runtime_call_stack_hostless(), 3u);
    std::vector<std::uint64_t> ledger;
    runtime_swi_ledger_save(ledger);
    EXPECT_EQ(ledger, (std::vector<std::uint64_t>{0x0800123408001238ull, 0x0800123508001239ull}));
}

}  // namespace
