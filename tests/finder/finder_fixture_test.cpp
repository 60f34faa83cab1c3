// The finder on the assembled multi-function program: the functions it finds
// are the program's symbols, none cuts through another's instruction, and
// every instruction the interpreter executes lies in a found function.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "armv4t/decoder.h"
#include "interpreter/machine.h"
#include "finder/finder_support.h"

namespace {

using finder_test::find_function;
using finder_test::read_sized_symbols;
using finder_test::seed;
using finder_test::Symbol;
using selfheal::FoundFunction;
using selfheal::FunctionFinder;

// Symbol addresses from the fixture are compared directly with found entries, so this must be the
// address the program was linked for.
constexpr std::uint32_t kMultiBase = 0x02000000;

// Both members are loaded on construction, and the symbols describe exactly these bytes. The
// finder and the interpreter get the same buffer, so their addresses can be compared without
// translation.
struct MultiImage {
    std::vector<std::uint8_t> bytes = quenlo::fixtures::read_fixture("finder_multi.bin");
    std::vector<Symbol> symbols = read_sized_symbols("finder_multi");
    std::uint32_t address(const std::string& name) const {
        for (const Symbol& s : symbols)
            if (s.name == name) return s.address;
        // A fatal assertion can't be used in a function that returns a value, so a missing name is
        // recorded as a failure and 0 is returned. That address lies outside the image, so seeding
        // it finds nothing.
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
};

// Only the ARM entry "start" is seeded. Every other function in these tests has to be discovered
// from the code itself, which is what makes the comparison with the symbols meaningful.
void run_from_start(FunctionFinder& finder, const MultiImage& image) {
    finder.add_seed(seed(image.address("start"), 0));
    finder.run(256);
}

TEST(FinderFixtureTest, FoundFunctionsAreTheProgramsSizedSymbols) {
    MultiImage image;
    ASSERT_FALSE(image.bytes.empty());
    FunctionFinder finder(image.bytes.data(), image.bytes.size(), kMultiBase);
    run_from_start(finder, image);

    // Functions are compared as start, exclusive end and mode. A Thumb symbol at 0x02000010 of
    // size 8 must be found as 0x02000010 to 0x02000018 in Thumb; the right start with a wrong end
    // or mode doesn't count.
    std::set<std::tuple<std::uint32_t, std::uint32_t, int>> expected, found;
    for (const Symbol& s : image.symbols)
        if (s.has_size && !s.data && s.size > 0) expected.insert({s.address, s.address + s.size, s.thumb});
    for (const FoundFunction& f : finder.functions) found.insert({f.entry, f.end, f.thumb == 1});
    // Without this floor, a symbol file that loaded empty would make the first loop below pass
    // without checking anything.
    ASSERT_GE(expected.size(), 15u);
    // The two loops check opposite directions: this one reports symbols that were not found, the
    // next one reports functions that match no symbol. Comparing the sets as a whole would not
    // name the culprit.
    for (const Symbol& s : image.symbols) {
        if (!s.has_size || s.data || s.size == 0) continue;
        EXPECT_TRUE(found.count({s.address, s.address + s.size, s.thumb}))
            << s.name << " [" << std::hex << s.address << ", " << s.address + s.size << ") thumb " << int(s.thumb);
    }
    for (const FoundFunction& f : finder.functions)
        EXPECT_TRUE(expected.count({f.entry, f.end, f.thumb == 1}))
            << f.name << " [" << std::hex << f.entry << ", " << f.end << ") is no symbol";
}

// Every instruction of every found body, BL pairs as one 4-byte unit.
std::vector<std::pair<std::uint32_t, std::uint32_t>> instructions(const FoundFunction& f,
                                                                  const std::vector<std::uint8_t>& bytes,
                                                                  std::uint32_t base) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    armv4t::DecodedInsn d;
    // The step is left out of the loop header because a Thumb instruction's size is known only
    // after decoding. Both halves of a BL count as one unit, so that an entry between them shows
    // up as a cut.
    for (std::uint32_t a = f.entry; a < f.end;) {
        if (f.thumb == 1) {
            armv4t::decode_thumb(&d, quenlo::fixtures::halfword_at(bytes, a - base), a);
            const std::uint32_t size = d.op == armv4t::OpKind::BL_HI ? 4 : 2;
            out.push_back({a, size});
            a += size;
        } else {
            out.push_back({a, 4});
            a += 4;
        }
    }
    return out;
}

TEST(FinderFixtureTest, NoFunctionStartsInsideAnotherInstruction) {
    MultiImage image;
    FunctionFinder finder(image.bytes.data(), image.bytes.size(), kMultiBase);
    run_from_start(finder, image);
    ASSERT_FALSE(finder.functions.empty());
    for (const FoundFunction& f : finder.functions) {
        EXPECT_EQ(f.entry % (f.thumb == 1 ? 2 : 4), 0u) << f.name;
        for (const auto& [a, size] : instructions(f, image.bytes, kMultiBase))
            for (const FoundFunction& g : finder.functions) {
                // An entry equal to the instruction's own address is fine. For a BL pair at
                // 0x02000010, an entry at 0x02000012 fails, while 0x02000010 and 0x02000014 pass.
                EXPECT_FALSE(g.entry > a && g.entry < a + size)
                    << g.name << " starts inside the instruction at " << std::hex << a << " of " << f.name;
                // The same bytes can't be both ARM and Thumb code, so bodies of different modes
                // must not overlap. Overlap within one mode is not judged here; the mode test also
                // skips a function's comparison with itself.
                if (g.thumb != f.thumb) {
                    EXPECT_FALSE(a >= g.entry && a < g.end) << f.name << " and " << g.name << " share code";
                }
            }
    }
}

// Both tests are half-open. The extra ranges matter because switch cases can lie beyond the
// function's end and still belong to it.
bool inside(const FoundFunction& f, std::uint32_t a) {
    if (a >= f.entry && a < f.end) return true;
    for (const selfheal::CodeRange& r : f.extra_ranges)
        if (a >= r.start && a < r.end) return true;
    return false;
}

TEST(FinderFixtureTest, EveryExecutedInstructionLiesInAFoundFunction) {
    MultiImage image;
    FunctionFinder finder(image.bytes.data(), image.bytes.size(), kMultiBase);
    run_from_start(finder, image);

    interp_test::Machine m(kMultiBase, 0x40000);
    m.bus.load(kMultiBase, image.bytes);
    // The stack starts 0x100 bytes below the top of the 0x40000 bytes of memory and grows down,
    // away from the loaded image.
    m.cpu.r[13] = kMultiBase + 0x3FF00;
    m.cpu.r[15] = image.address("start");
    std::set<std::uint32_t> return_addresses;
    std::uint32_t executed = 0, branches = 0;
    bool swi = false;
    // The limit stops a program that never reaches its SWI; the check after the loop then reports
    // it.
    for (int i = 0; i < 10000 && !swi; ++i) {
        // Mode, address and instruction are read before the step, because stepping changes r15 and
        // may change the mode.
        const bool thumb = m.cpu.thumb != 0;
        const std::uint32_t pc = m.cpu.r[15];
        const armv4t::DecodedInsn insn = m.decode_at(pc);
        bool covered = false;
        for (const FoundFunction& f : finder.functions)
            if ((f.thumb == 1) == thumb && inside(f, pc)) covered = true;
        EXPECT_TRUE(covered) << "executed " << std::hex << pc << (thumb ? " (Thumb)" : " (ARM)")
                             << " lies in no found function";
        // A Thumb call returns behind its second half. For a pair at 0x02000100, BL_LO sits at
        // 0x02000102 and 0x02000104 is recorded; an ARM BL records its address plus 4.
        if (insn.op == armv4t::OpKind::BL || insn.op == armv4t::OpKind::BL_LO)
            return_addresses.insert(pc + (insn.op == armv4t::OpKind::BL ? 4 : 2));
        const interp_test::Step s = m.step();
        ++executed;
        swi = s.status == armv4t::kExecSwi;
        // The first half of a Thumb BL only prepares LR and the jump belongs to BL_LO, so it is
        // not counted as a branch.
        if (s.status != armv4t::kExecBranched || insn.op == armv4t::OpKind::BL_HI) continue;
        ++branches;
        const std::uint32_t target = m.cpu.r[15];
        const bool now_thumb = m.cpu.thumb != 0;
        // A branch to a recorded return address may land in the middle of a function, so a resume
        // point is enough there. Any other taken branch, even one within the same body, must land
        // on a found entry of the current mode.
        if (return_addresses.count(target)) {
            bool resumable = false;
            for (const FoundFunction& f : finder.functions)
                if ((f.thumb == 1) == now_thumb &&
                    (f.entry == target || std::binary_search(f.resume_points.begin(), f.resume_points.end(), target)))
                    resumable = true;
            EXPECT_TRUE(resumable) << "return to " << std::hex << target << " is no entry or resume point";
        } else {
            EXPECT_NE(find_function(finder, target, now_thumb), nullptr)
                << "branch from " << std::hex << pc << " to " << target << " is no found entry";
        }
    }
    EXPECT_TRUE(swi) << "the program did not reach its SWI";
    // These floors guard against a run that reaches the SWI at once and so proves almost nothing.
    EXPECT_GT(executed, 40u);
    EXPECT_GT(branches, 10u);
}

}  // namespace
