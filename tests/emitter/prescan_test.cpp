// The pre-scan's findings: labels, idle back-edges, returns, jump-like calls.
#include <gtest/gtest.h>

#include <vector>

#include "armv4t/emitter/prescan.h"

namespace {

using namespace armv4t;

constexpr std::uint32_t kBase = 0x08000000u;

struct Program {
    std::vector<std::uint8_t> bytes;
    CodeImage image() const { return {bytes.data(), bytes.size(), kBase}; }
};

Program arm_program(std::initializer_list<std::uint32_t> words) {
    Program p;
    for (const std::uint32_t w : words) {
        for (int i = 0; i < 4; ++i) p.bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return p;
}

PrescanResult scan_whole(const Program& p, bool thumb = false) {
    const std::vector<CodeRange> ranges = {{kBase, kBase + static_cast<std::uint32_t>(p.bytes.size())}};
    return prescan_function(ranges, p.image(), kBase, 0, thumb, false);
}

TEST(PrescanTest, PollingLoopIsAnIdleBackEdgeUntilAStoreJoinsIt) {
    // ldr r0,[r1]; cmp r0,#0; beq 0x08000000
    const PrescanResult idle = scan_whole(arm_program({0xE5910000u, 0xE3500000u, 0x0AFFFFFCu}));
    EXPECT_EQ(idle.branch_labels, (AddressSet{kBase}));
    EXPECT_EQ(idle.idle_backedge_sites, (AddressSet{kBase + 8}));
    // ldr r0,[r1]; str r0,[r2]; cmp r0,#0; beq 0x08000000
    const PrescanResult busy = scan_whole(arm_program({0xE5910000u, 0xE5820000u, 0xE3500000u, 0x0AFFFFFBu}));
    EXPECT_EQ(busy.branch_labels, (AddressSet{kBase}));
    EXPECT_TRUE(busy.idle_backedge_sites.empty());
}

TEST(PrescanTest, BranchesThatGetNoLabel) {
    // b . (target equals its own pc) and a forward branch.
    const PrescanResult self = scan_whole(arm_program({0xE1A00000u, 0x1AFFFFFEu, 0xEA000000u, 0xE1A00000u}));
    EXPECT_TRUE(self.branch_labels.empty());
    // A backward branch into an earlier separate range.
    const Program p = arm_program({0xE1A00000u, 0xE1A00000u, 0xEAFFFFFCu});
    const std::vector<CodeRange> split = {{kBase, kBase + 4}, {kBase + 8, kBase + 12}};
    const PrescanResult r = prescan_function(split, p.image(), kBase, 0, false, false);
    EXPECT_TRUE(r.branch_labels.empty());
    EXPECT_TRUE(r.idle_backedge_sites.empty());
}

TEST(PrescanTest, ReturnSites) {
    struct Row {
        std::vector<std::uint32_t> words;
        bool returns;
    };
    const std::vector<Row> rows = {
        {{0xE12FFF1Eu}, true},                             // bx lr
        {{0xE1A0C00Eu, 0xE12FFF1Cu}, true},                // mov r12,lr; bx r12
        {{0xEB000010u, 0xE1A0C00Eu, 0xE12FFF1Cu}, false},  // bl; mov r12,lr; bx r12
        {{0xE1A0C00Eu, 0xEB000010u, 0xE12FFF1Cu}, true},   // mov r12,lr; bl; bx r12
        {{0xE8BD0018u, 0xE12FFF13u}, true},                // pop {r3,r4}; bx r3
        {{0xE89D0018u, 0xE12FFF13u}, false},               // ldm sp,{r3,r4} (no writeback); bx r3
        {{0xE8B10018u, 0xE12FFF13u}, false},               // ldmia r1!,{r3,r4}; bx r3
        {{0xE12FFF11u}, false},                            // bx r1
    };
    for (const Row& row : rows) {
        Program p;
        for (const std::uint32_t w : row.words) {
            for (int i = 0; i < 4; ++i) p.bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        }
        const std::uint32_t bx = kBase + 4 * static_cast<std::uint32_t>(row.words.size() - 1);
        EXPECT_EQ(scan_whole(p).bx_return_sites.count(bx) == 1, row.returns) << std::hex << row.words.front();
    }
}

TEST(PrescanTest, JumpLikeCallsNeedACalleeThatWritesLrFirst) {
    // 0: bl 0x10; 4: bl 0x20; 8: bl 0x0C (next); 0x0C..: padding; 0x10: bl 0x30;
    // 0x20: push {lr}; 0x30: bx lr.
    Program p = arm_program({0xEB000002u, 0xEB000005u, 0xEBFFFFFFu, 0xE1A00000u, 0xEB000006u, 0xE1A00000u, 0xE1A00000u,
                             0xE1A00000u, 0xE92D4000u, 0xE1A00000u, 0xE1A00000u, 0xE1A00000u, 0xE12FFF1Eu});
    const std::vector<CodeRange> ranges = {{kBase, kBase + 12}};
    const PrescanResult r = prescan_function(ranges, p.image(), kBase, 0, false, false);
    EXPECT_EQ(r.call_jump_targets.size(), 1u);
    ASSERT_TRUE(r.call_jump_targets.count(kBase));
    EXPECT_EQ(r.call_jump_targets.at(kBase), kBase + 0x10);
    // Copied code (image address elsewhere) and RAM views never get them.
    const PrescanResult ram = prescan_function(ranges, p.image(), kBase, 0, false, true);
    EXPECT_TRUE(ram.call_jump_targets.empty());
}

TEST(PrescanTest, LrOverwrittenAt) {
    // 0: moveq lr,#1 / b 8 paths; layout: 0: beq 0x0C; 4: mov lr,#0; 8: bx lr; 0x0C: bl 0x20
    Program p = arm_program({0x0A000001u, 0xE3A0E000u, 0xE12FFF1Eu, 0xEB000003u, 0xE1A00000u, 0xE1A00000u, 0xE1A00000u,
                             0xE1A00000u, 0xE12FFF1Eu});
    EXPECT_TRUE(lr_overwritten_at(p.image(), kBase, false));         // both paths write LR before the BX
    EXPECT_FALSE(lr_overwritten_at(p.image(), kBase + 8, false));    // bx lr reads it
    EXPECT_FALSE(lr_overwritten_at(p.image(), 0x03000000u, false));  // work RAM
    EXPECT_FALSE(lr_overwritten_at(CodeImage{}, kBase, false));
}

}  // namespace
