// Register preservation on gcc-compiled Thumb functions that follow the
// calling convention, on hand-written ones that break it, and on the
// analysis's own edge cases.
#include <gtest/gtest.h>

#include "finder/finder_support.h"

namespace {

using finder_test::ImageBuilder;
using selfheal::FunctionFinder;
using selfheal::PreservationResult;
namespace t = finder_test::t;

constexpr std::uint32_t kBase = 0x08000000;
// Bit n of a preservation mask stands for register n: bits 4 to 11 give 0x0FF0, and bit 13, SP,
// adds 0x2000.
constexpr std::uint16_t kCalleeSavedAndSp = 0x2FF0;  // r4-r11 and SP

// A fixture's code bytes with its symbols keyed by name. Each test declares it before the finder,
// which gets a raw pointer into bytes, so the image outlives the finder.
struct Image {
    std::vector<std::uint8_t> bytes;
    std::map<std::string, finder_test::Symbol> sym;
    explicit Image(const std::string& name)
        : bytes(quenlo::fixtures::read_fixture(name + ".bin")),
          sym(finder_test::symbol_map(finder_test::read_sized_symbols(name))) {}
};

TEST(FinderPreservationTest, GccThumbFunctionsPreserveTheCalleeSavedRegisters) {
    Image img("finder_callconv");
    if (img.bytes.empty()) GTEST_SKIP() << "arm-none-eabi-gcc was not available at build time";
    FunctionFinder finder(img.bytes.data(), img.bytes.size(), kBase);
    int checked = 0;
    for (const char* name : {"cc_helper", "cc_leaf", "cc_calls", "cc_loop", "cc_many"}) {
        // Must come before the sym[name] below: operator[] would insert a missing name with
        // address 0, and the test would then analyse the wrong place.
        ASSERT_TRUE(img.sym.count(name)) << name;
        const PreservationResult p = finder.preserved_registers(img.sym[name].address, 1, 0);
        EXPECT_EQ(p.valid, 1) << name;
        EXPECT_EQ(p.preserved & kCalleeSavedAndSp, kCalleeSavedAndSp)
            << name << " preserved " << std::hex << p.preserved;
        // Bit 15 is PC, which a returning function has changed by definition, so it may not be
        // reported as preserved.
        EXPECT_EQ(p.preserved & 0x8000, 0) << name;
        EXPECT_EQ(p.writes_caller_frame, 0) << name;
        ++checked;
    }
    EXPECT_EQ(checked, 5);
    // A leaf keeps LR; a function that calls does not hand it back.
    EXPECT_TRUE(finder.preserved_registers(img.sym["cc_leaf"].address, 1, 0).preserved & (1u << 14));
    EXPECT_FALSE(finder.preserved_registers(img.sym["cc_calls"].address, 1, 0).preserved & (1u << 14));
}

TEST(FinderPreservationTest, HandWrittenViolatorsAreRefusedOrLoseTheirBit) {
    Image img("finder_preserve");
    ASSERT_FALSE(img.bytes.empty());
    FunctionFinder finder(img.bytes.data(), img.bytes.size(), kBase);
    // Bits in neither mask go unchecked. 0x6FE0 is r5-r11, SP and LR, which is what remains when
    // only r4 (0x0010) is lost. 0x7FF0 is r4-r12, SP and LR, while 0x0009 is r0 and r3. A refused
    // function has must_clear 0xFFFF, so its whole mask has to be zero and a caller that overlooks
    // valid still finds no register promised.
    const struct {
        const char* name;
        std::uint8_t valid;
        std::uint16_t must_set;
        std::uint16_t must_clear;
        std::uint8_t writes_caller_frame;
    } cases[] = {
        {"clobbers_r4", 1, 0x6FE0, 0x0010, 0},
        {"moves_sp", 0, 0, 0xFFFF, 0},
        {"writes_caller_frame", 1, 0x2010, 0, 1},
        {"returns_through_r2", 0, 0, 0xFFFF, 0},
        {"recurses", 0, 0, 0xFFFF, 0},
        {"saves_and_restores", 1, 0x7FF0 & ~0x0009, 0x0009, 0},
        {"stores_own_frame", 1, 0x2010, 0, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(img.sym.count(c.name)) << c.name;
        const PreservationResult p = finder.preserved_registers(img.sym[c.name].address, 1, 0);
        EXPECT_EQ(p.valid, c.valid) << c.name;
        EXPECT_EQ(p.preserved & c.must_set, c.must_set) << c.name << " " << std::hex << p.preserved;
        EXPECT_EQ(p.preserved & c.must_clear, 0) << c.name << " " << std::hex << p.preserved;
        EXPECT_EQ(p.writes_caller_frame, c.writes_caller_frame) << c.name;
    }
}

TEST(FinderPreservationTest, ResultsAreMemoisedButRefusalsAreNot) {
    ImageBuilder b(kBase);
    b.hs({t::kBxLr});
    FunctionFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    // The third argument is the nesting depth. The same entry succeeds at depth 0 just below, so
    // storing this refusal would wrongly spoil the later, shallower query.
    EXPECT_EQ(finder.preserved_registers(kBase, 1, 12).valid, 0);  // deeper than 11: refused
    EXPECT_TRUE(finder.preservation_memo.empty());
    EXPECT_EQ(finder.preserved_registers(kBase, 1, 0).valid, 1);
    EXPECT_EQ(finder.preservation_memo.size(), 1u);
    // Nothing may stay marked as under analysis once the outermost call has returned.
    EXPECT_TRUE(finder.preservation_active.empty());
    EXPECT_EQ(finder.preserved_registers(kBase + 1, 1, 0).valid, 0);  // odd
    EXPECT_EQ(finder.preservation_memo.size(), 1u);
}

TEST(FinderPreservationTest, CalleeWithoutR4LeavesItUnknownUntilPopped) {
    // caller: push {r4, lr}; bl clobber; pop {r4, pc}   clobber: movs r4, #1; bx lr
    ImageBuilder b(kBase);
    b.h(t::push(0x10, true));
    // The caller takes 2 (push) + 4 (bl) + 2 (pop) + 4 (two nops) = 12 bytes, which is why the
    // callee sits at kBase + 12. Adding an instruction before it means changing this target and
    // the address queried below.
    auto [hi, lo] = t::bl(kBase + 2, kBase + 12);
    b.hs({hi, lo, t::pop(0x10, true), t::kNop, t::kNop});
    b.hs({t::movs(4, 1), t::kBxLr});
    FunctionFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    const PreservationResult callee = finder.preserved_registers(kBase + 12, 1, 0);
    ASSERT_EQ(callee.valid, 1);
    EXPECT_FALSE(callee.preserved & 0x10);
    // The call leaves r4 unknown, but the pop reloads the entry value that the push stored, so the
    // bit has to come back.
    const PreservationResult caller = finder.preserved_registers(kBase, 1, 0);
    ASSERT_EQ(caller.valid, 1);
    EXPECT_TRUE(caller.preserved & 0x10);
}

TEST(FinderPreservationTest, ThumbBxPcIsFollowedIntoArm) {
    // Thumb: bx pc; nop; then ARM: bx lr (the entry key stays the Thumb key).
    ImageBuilder b(kBase);
    // In Thumb state PC reads as the instruction's address plus 4, so bx pc at kBase jumps to
    // kBase + 4 with bit 0 clear, which selects ARM. The nop fills the halfword between and keeps
    // the ARM word aligned.
    b.hs({t::bx(15), t::kNop});
    b.w(finder_test::a::kBxLr);
    FunctionFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    EXPECT_EQ(finder.preserved_registers(kBase, 1, 0).valid, 1);
    EXPECT_EQ(finder.preservation_memo.count(selfheal::finder_key(kBase, 1)), 1u);
}

TEST(FinderPreservationTest, ConditionalArmReturnFallsThroughOnTheOtherPath) {
    ImageBuilder b(kBase);
    // When the condition holds, the first word returns with r4 untouched; otherwise control goes
    // on to the write and the second return. A register counts as preserved only if it survives
    // both paths.
    b.ws({0x11A0F00Eu /* movne pc, lr */, 0xE3A04001u /* mov r4, #1 */, finder_test::a::kBxLr});
    FunctionFinder finder(b.bytes.data(), b.bytes.size(), kBase);
    const PreservationResult p = finder.preserved_registers(kBase, 0, 0);
    ASSERT_EQ(p.valid, 1);
    EXPECT_FALSE(p.preserved & 0x10);  // the fall-through path wrote r4
}

}  // namespace
