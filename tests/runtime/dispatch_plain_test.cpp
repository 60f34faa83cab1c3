// Dispatches that only the tables answer take a cached path. The cache
// must follow the tables, never hide a hook, watch or view from a pc it
// holds, and only an emitted transfer's own dispatch keeps the quiet spell
// of emitted code.
#include <cstring>
#include <functional>
#include <vector>

#include "dispatch_test_support.h"
#include "runtime/codegen/generated_code.h"
#include "runtime/views/ram_code_views.h"

namespace {

struct Call {
    int fn;
    std::uint32_t resume_pc;
    std::uint32_t quiet;  // g_runtime_emitted_quiet as the function found it
};
std::vector<Call> g_calls;

template <int N>
void host() {
    g_calls.push_back({N, g_runtime_resume_pc, g_runtime_emitted_quiet});
    g_runtime_resume_pc = 0;
}

constexpr std::uint32_t kArm = 0x08000100;
constexpr std::uint32_t kMid = 0x08000104;
constexpr std::uint32_t kRam = 0x03000200;

constexpr GuestDispatchEntry kFirst[] = {
    {0x03000200, 0, 0, 0, host<40>},
    {0x08000100, 0, 0, 0, host<10>},
    {0x08000100, 1, 0, 0, host<11>},
    {0x08000104, 0, 1, 0, host<10>},
};
// The same pcs, other functions; 0x08002100 shares its cache slot with 0x08000100.
constexpr GuestDispatchEntry kSecond[] = {
    {0x08000100, 0, 0, 0, host<20>},
    {0x08002100, 0, 0, 0, host<21>},
};

std::vector<std::uint32_t> g_bridged;
int bridge_probe(std::uint32_t pc, std::uint32_t, std::uint32_t, std::uint64_t) {
    g_bridged.push_back(pc);
    return 1;
}

class DispatchPlainTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_test::reset_core_state();
        runtime_set_dispatch_tables(kFirst, std::size(kFirst), nullptr, 0);
        g_runtime_miss_bridge = bridge_probe;
        g_runtime_emitted_quiet = 0;
        g_calls.clear();
        g_bridged.clear();
    }
    void TearDown() override {
        g_runtime_emitted_quiet = 0;
        core_test::reset_core_state();
    }

    // `marked`: as an emitted call or tail dispatch inside a quiet spell
    // makes it, through the transfer form's own kept answer.
    static int dispatch(std::uint32_t pc, bool thumb, bool marked = false) {
        if (thumb) g_cpu.cpsr |= CPSR_T_BIT;
        else g_cpu.cpsr &= ~CPSR_T_BIT;
        g_calls.clear();
        g_bridged.clear();
        if (marked) {
            g_runtime_emitted_quiet = 1;
            runtime_emitted_mark_transfer();
        }
        runtime_dispatch(pc);
        return g_calls.size() == 1 ? g_calls[0].fn : g_calls.empty() ? 0 : -1;
    }
};

TEST_F(DispatchPlainTest, CachedAnswersFollowTheTables) {
    struct Ask {
        std::uint32_t pc;
        bool thumb;
        int first, second;  // the function under kFirst, then kSecond (0: interpreted)
        std::uint32_t resume_first;
    };
    const Ask asks[] = {
        {kArm, false, 10, 20, 0},      {kArm, true, 11, 0, 0},  {kMid, false, 10, 0, kMid},   {kMid, true, 0, 0, 0},
        {0x08002100, false, 0, 21, 0}, {kRam, false, 40, 0, 0}, {kArm | 1, false, 10, 20, 0},
    };
    for (const bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "emitted transfers" : "host dispatches");
        runtime_set_dispatch_tables(kFirst, std::size(kFirst), nullptr, 0);
        for (int round = 0; round < 2; ++round) {  // the second round is answered from the cache
            for (const Ask& a : asks) {
                SCOPED_TRACE(testing::Message() << std::hex << a.pc << " thumb " << a.thumb << " round " << round);
                EXPECT_EQ(dispatch(a.pc, a.thumb, marked), a.first);
                if (a.first != 0) {
                    EXPECT_EQ(g_calls[0].resume_pc, a.resume_first);
                }
                EXPECT_EQ(g_bridged.size(), a.first == 0 ? 1u : 0u);
                EXPECT_EQ(g_runtime_resume_pc, 0u);
            }
        }
        runtime_set_dispatch_tables(kSecond, std::size(kSecond), nullptr, 0);
        for (int round = 0; round < 2; ++round) {
            for (const Ask& a : asks) {
                SCOPED_TRACE(testing::Message() << std::hex << a.pc << " thumb " << a.thumb << " round " << round);
                EXPECT_EQ(dispatch(a.pc, a.thumb, marked), a.second);
            }
        }
        runtime_set_dispatch_tables(kFirst, std::size(kFirst), nullptr, 0);
        for (const Ask& a : asks) EXPECT_EQ(dispatch(a.pc, a.thumb, marked), a.first) << std::hex << a.pc;
        // The same pc, asked over and over from one transfer form, follows
        // each change of the tables at once.
        for (int i = 0; i < 4; ++i) {
            const bool second = (i & 1) != 0;
            if (second) runtime_set_dispatch_tables(kSecond, std::size(kSecond), nullptr, 0);
            else runtime_set_dispatch_tables(kFirst, std::size(kFirst), nullptr, 0);
            EXPECT_EQ(dispatch(kArm, false, marked), second ? 20 : 10) << "change " << i;
            EXPECT_EQ(dispatch(kArm, false, marked), second ? 20 : 10) << "change " << i;
        }
        g_runtime_emitted_quiet = 0;
    }
}

std::vector<std::uint32_t> g_watched;
void watch_probe(std::uint32_t pc, std::uint32_t) { g_watched.push_back(pc); }
int force_all(std::uint32_t, std::uint32_t) { return 1; }
bool view_at_arm(std::uint32_t pc, std::uint32_t, RuntimeRamCodeMatch* m) {
    if (pc != kArm) return false;
    *m = RuntimeRamCodeMatch{};
    m->cart_fn = host<70>;
    m->ram_fn = host<71>;
    return true;
}
int heal_all(std::uint32_t, std::uint32_t) { return 1; }
int context_takes_all(std::uint32_t, std::uint32_t) { return 1; }

// A pc the cache holds still meets every hook the full path consults.
TEST_F(DispatchPlainTest, HooksStillSeeACachedPc) {
    RuntimeExecutionContext ctx;
    struct Hook {
        const char* name;
        std::uint32_t pc;
        std::function<void()> install;
        std::function<void()> check;
    };
    const Hook hooks[] = {
        {"watch", kArm,
         [] {
             g_runtime_dispatch_watch_pcs = {1, {kArm, 0, 0, 0}};
             g_runtime_dispatch_watch_hook = watch_probe;
         },
         [] {
             EXPECT_EQ(g_watched, std::vector<std::uint32_t>{kArm});
             ASSERT_EQ(g_calls.size(), 1u);
         }},
        {"forced interpretation", kArm, [] { g_runtime_force_interp_predicate = force_all; },
         [] {
             EXPECT_TRUE(g_calls.empty());
             EXPECT_EQ(g_bridged, std::vector<std::uint32_t>{kArm});
         }},
        {"view", kArm,
         [] {
             g_runtime_ram_code_views.record_count = 1;
             g_runtime_ram_code_views.match = view_at_arm;
         },
         [] {
             ASSERT_EQ(g_calls.size(), 1u);
             EXPECT_EQ(g_calls[0].fn, 70);
         }},
        {"RAM heal", kRam, [] { g_runtime_ram_heal_hook = heal_all; }, [] { EXPECT_TRUE(g_calls.empty()); }},
        {"pending yield", kArm,
         [] {
             runtime_set_cooperative_yield(true);
             g_runtime_yield_pc = 0x08000444;
             g_runtime_yield_pending = 1;
         },
         [] {
             EXPECT_TRUE(g_calls.empty());
             EXPECT_EQ(g_cpu.R[15], 0x08000444u);
         }},
        {"context", kArm,
         [&ctx] {
             ctx.dispatch_hook = context_takes_all;
             runtime_install_yield_context(&ctx);
         },
         [] { EXPECT_TRUE(g_calls.empty()); }},
        {"trace", kArm,
         [] {
             runtime_trace_init();
             g_runtime_trace_enabled = 1;
         },
         [] {
             RuntimeTraceEntry e[1];
             ASSERT_EQ(runtime_trace_copy_recent(e, 1), 1u);
             EXPECT_EQ(e[0].kind, RUNTIME_TRACE_DISPATCH);
             EXPECT_EQ(e[0].pc, kArm);
         }},
    };
    // Marked: the hook is set inside a spell, after an emitted transfer kept
    // the answer.
    for (const bool marked : {false, true}) {
        for (const Hook& h : hooks) {
            SCOPED_TRACE(testing::Message() << h.name << (marked ? ", emitted transfer" : ""));
            core_test::reset_core_state();
            runtime_set_dispatch_tables(kFirst, std::size(kFirst), nullptr, 0);
            g_runtime_miss_bridge = bridge_probe;
            g_watched.clear();
            ASSERT_NE(dispatch(h.pc, false, marked), 0);  // now cached
            ASSERT_NE(dispatch(h.pc, false, marked), 0);
            h.install();
            dispatch(h.pc, false, marked);
            h.check();
            g_runtime_yield_pending = 0;
            g_runtime_trace_enabled = 0;
            g_runtime_emitted_quiet = 0;
            runtime_install_yield_context(nullptr);
        }
    }
}

// Guest memory for the views: RAM always, the cartridge only while mapped.
std::uint8_t g_view_memory[16];
bool g_cartridge_mapped = false;
const std::uint8_t* view_memory(std::uint32_t address, std::uint32_t) {
    const std::uint32_t region = address >> 24;
    if (region == 2 || region == 3 || (g_cartridge_mapped && region >= 8 && region <= 13)) return g_view_memory;
    return nullptr;
}

// Registered views take the full path only where they can matter: RAM, and
// cartridge code that guest memory maps. Every other pc is the tables'.
TEST_F(DispatchPlainTest, RegisteredViewsLeaveOtherCodeToTheTables) {
    constexpr std::uint8_t kBytes[] = {0x70, 0x47};  // BX LR
    const RamCodeViewRecord records[] = {{kBytes, 2, 1, host<80>, host<81>, nullptr}};
    const RamCodeViewEntry entries[] = {{(std::uint64_t{0x4770} << 1) | 1u, 0, 0}};
    struct Ask {
        const char* what;
        std::uint32_t pc;
        bool thumb, mapped, bytes;  // the view's bytes at pc
        int fn;                     // 0: interpreted
    };
    const Ask asks[] = {
        {"cartridge, unmapped", kArm, false, false, false, 10},
        {"cartridge, unmapped, Thumb", kArm, true, false, true, 11},
        {"cartridge, mapped", kArm, false, true, false, 0},
        {"cartridge, mapped, the view's bytes", kArm, true, true, true, 81},
        {"RAM listed in the table", kRam, false, false, false, 0},
        {"RAM holding the view's bytes", kRam, true, false, true, 80},
    };
    runtime_set_ram_code_views(records, 1, entries, 1);
    g_runtime_guest_memory_view = view_memory;
    for (const Ask& a : asks) {
        SCOPED_TRACE(a.what);
        g_cartridge_mapped = a.mapped;
        std::memset(g_view_memory, 0, sizeof g_view_memory);
        if (a.bytes) std::memcpy(g_view_memory, kBytes, sizeof kBytes);
        for (int round = 0; round < 2; ++round) {  // the second round would come from the cache
            EXPECT_EQ(dispatch(a.pc, a.thumb), a.fn) << "round " << round;
            EXPECT_EQ(g_bridged.size(), a.fn == 0 ? 1u : 0u) << "round " << round;
        }
    }
    runtime_set_ram_code_views(nullptr, 0, nullptr, 0);
    g_runtime_guest_memory_view = nullptr;
    g_cartridge_mapped = false;
}

// What the dispatched function finds in g_runtime_emitted_quiet.
TEST_F(DispatchPlainTest, OnlyAnEmittedTransferKeepsTheQuietSpell) {
    struct Case {
        const char* name;
        std::uint32_t quiet;  // before the transfer
        bool marked;          // an emitted call or tail dispatch
        bool watched;         // a dispatch watch at the pc
        std::uint32_t seen;
    };
    const Case cases[] = {
        {"host dispatch ends it", 1, false, false, 0},
        {"emitted transfer keeps it", 1, true, false, 1},
        {"no spell to keep", 0, true, false, 0},
        {"a watched pc ends it", 1, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 2; ++round) {  // filling the cache, then from it
            g_runtime_dispatch_watch_pcs =
                c.watched ? RuntimeDispatchWatchPcs{1, {kArm, 0, 0, 0}} : RuntimeDispatchWatchPcs{};
            g_runtime_emitted_quiet = c.quiet;
            if (c.marked) runtime_emitted_mark_transfer();
            ASSERT_EQ(dispatch(kArm, false), 10);
            EXPECT_EQ(g_calls[0].quiet, c.seen) << "round " << round;
        }
    }
    // A transfer to code the tables do not hold is interpreted: the spell ends.
    g_runtime_dispatch_watch_pcs = {};
    g_runtime_emitted_quiet = 1;
    runtime_emitted_mark_transfer();
    EXPECT_EQ(dispatch(0x08000500, false), 0);
    EXPECT_EQ(g_bridged.size(), 1u);
    EXPECT_EQ(g_runtime_emitted_quiet, 0u);
}

}  // namespace
