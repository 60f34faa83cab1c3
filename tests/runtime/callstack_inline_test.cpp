// Push and should-return are inline while tracing is off and out of line
// while it is on. Each script runs both ways from the same start and must
// leave the same answers and the same stack, floor and host-less count.
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch_test_support.h"

namespace {

// Replays small scripts of call-stack operations and records what the stack answers and what it
// looks like at the end. The scripts are plain data, so the same steps can be run with tracing on
// and off. One test compares the two outcomes, and the other holds the untraced one to answers
// worked out by hand. Each replay starts from a reset core and resets it again, so its results are
// copied out before that last reset.
enum class Op { Push, Return, Cancel, Floor, Restore };

// The value depends on the operation: an address for Push, Return and Cancel, a depth for Floor,
// and a number of entries for Restore.
struct Step {
    Op op;
    std::uint32_t value;
};

// The name labels failures and is also the key by which the second test finds the script, so it
// must match there exactly.
struct Script {
    const char* name;
    std::vector<Step> steps;
};

// Answers come from Return steps only, in script order. Entries are a copy, because the live stack
// is reset before the outcome is returned.
struct Outcome {
    std::vector<int> answers;
    std::vector<std::uint32_t> entries;
    std::uint32_t depth = 0, floor = 0, hostless = 0;
    std::uint64_t evictions = 0;
};

Outcome run(const Script& s, bool traced) {
    core_test::reset_core_state();
    // Evictions are measured as a difference, so the result does not depend on what the counter
    // held before.
    const std::uint64_t evictions = g_runtime_call_stack_evictions;
    g_runtime_trace_enabled = traced ? 1u : 0u;
    Outcome o;
    for (const Step& step : s.steps) {
        switch (step.op) {
        case Op::Push: runtime_call_push_return(step.value); break;
        case Op::Return: o.answers.push_back(runtime_call_should_return(step.value)); break;
        case Op::Cancel: runtime_call_cancel_return(step.value); break;
        case Op::Floor: runtime_call_stack_set_floor(step.value); break;
        case Op::Restore: {
            std::vector<std::uint32_t> values(step.value);
            // Restored entries are 4 apart from 0x08001000, so a Restore of 3 ends with
            // 0x08001008, which a script can then return to.
            for (std::uint32_t i = 0; i < step.value; ++i) values[i] = 0x08001000u + 4u * i;
            runtime_call_stack_restore(values.data(), step.value);
            break;
        }
        }
    }
    g_runtime_trace_enabled = 0;
    o.depth = runtime_call_stack_depth();
    o.floor = runtime_call_stack_floor();
    o.hostless = runtime_call_stack_hostless();
    o.entries.assign(runtime_call_stack_entries(), runtime_call_stack_entries() + o.depth);
    o.evictions = g_runtime_call_stack_evictions - evictions;
    core_test::reset_core_state();
    return o;
}

std::vector<Step> fill(std::uint32_t n, std::uint32_t from) {
    std::vector<Step> steps;
    for (std::uint32_t i = 0; i < n; ++i) steps.push_back({Op::Push, from + 4u * i});
    return steps;
}

std::vector<Script> scripts() {
    // Matching ignores bit 0, takes the newest equal entry and drops everything above it. After
    // pushes of 0x100, 0x200 and 0x300, a return to 0x101 matches the lowest entry and empties the
    // stack, so the later return to 0x300 answers 0.
    std::vector<Script> all = {
        {"TopReturnWithBitZero", {{Op::Push, 0x08000105}, {Op::Return, 0x08000104}, {Op::Return, 0x08000104}}},
        {"ReturnBelowTheTop",
         {{Op::Push, 0x100}, {Op::Push, 0x200}, {Op::Push, 0x300}, {Op::Return, 0x101}, {Op::Return, 0x300}}},
        {"NewestOfEqualEntries",
         {{Op::Push, 0x100}, {Op::Push, 0x200}, {Op::Push, 0x100}, {Op::Return, 0x100}, {Op::Return, 0x100}}},
        {"NothingBelowTheFloor",
         {{Op::Push, 0x100}, {Op::Floor, 1}, {Op::Return, 0x100}, {Op::Push, 0x200}, {Op::Return, 0x200},
          {Op::Return, 0x100}}},
        {"TopAtTheFloor", {{Op::Push, 0x100}, {Op::Push, 0x200}, {Op::Floor, 2}, {Op::Return, 0x200}}},
        {"EmptyStack", {{Op::Return, 0}, {Op::Return, 0x100}}},
        {"ReturnsIntoHostlessEntries",
         {{Op::Restore, 3}, {Op::Push, 0x200}, {Op::Return, 0x200}, {Op::Return, 0x08001008}, {Op::Push, 0x300}}},
        {"CancelThenReturn", {{Op::Push, 0x100}, {Op::Push, 0x200}, {Op::Cancel, 0x200}, {Op::Return, 0x100}}},
    };
    // A full stack of host-less entries: the next push evicts.
    Script full{"PushOnAFullStackEvicts", {{Op::Restore, kRuntimeCallStackCapacity}}};
    full.steps.push_back({Op::Push, 0x0800F000});
    full.steps.push_back({Op::Return, 0x0800F000});
    // The address of the last restored entry. It must still be found, which shows that eviction
    // spares the newest entries.
    full.steps.push_back({Op::Return, 0x08001000u + 4u * (kRuntimeCallStackCapacity - 1)});
    all.push_back(full);
    // One push short of the capacity, so nothing is evicted and the search has to go deep.
    Script deep{"DeepStackPushedOneByOne", fill(kRuntimeCallStackCapacity - 1, 0x02000000)};
    // Entry 10 matches and goes together with all above it, leaving entries 0 to 9, a depth of 10.
    deep.steps.push_back({Op::Return, 0x02000000u + 4u * 10});
    all.push_back(deep);
    return all;
}

TEST(CallStackInlineTest, InlineFormsActAsTheTracedOnes) {
    for (const Script& s : scripts()) {
        SCOPED_TRACE(s.name);
        const Outcome traced = run(s, true);
        const Outcome plain = run(s, false);
        EXPECT_EQ(plain.answers, traced.answers);
        EXPECT_EQ(plain.entries, traced.entries);
        EXPECT_EQ(plain.depth, traced.depth);
        EXPECT_EQ(plain.floor, traced.floor);
        EXPECT_EQ(plain.hostless, traced.hostless);
        EXPECT_EQ(plain.evictions, traced.evictions);
    }
}

// The answers themselves, with tracing off: the comparison above alone
// would pass if both forms were wrong the same way.
TEST(CallStackInlineTest, UntracedAnswersAndStacks) {
    const std::vector<Script> all = scripts();
    const auto find = [&](const char* name) -> const Script& {
        for (const Script& s : all)
            if (std::string(s.name) == name) return s;
        // A name missing from the scripts ends the test with an error instead of passing unseen.
        throw std::logic_error(name);
    };
    struct Expect {
        const char* name;
        std::vector<int> answers;
        std::uint32_t depth, hostless;
    };
    // With floor 1, 0x100 at index 0 cannot match but 0x200 at index 1 can, hence 0, 1, 0 and one
    // entry left. In the full-stack case eviction leaves half the capacity; the push adds one and
    // the two returns take two, giving half minus 1.
    const Expect expects[] = {
        {"TopReturnWithBitZero", {1, 0}, 0, 0},
        {"ReturnBelowTheTop", {1, 0}, 0, 0},
        {"NewestOfEqualEntries", {1, 1}, 0, 0},
        {"NothingBelowTheFloor", {0, 1, 0}, 1, 0},
        {"TopAtTheFloor", {0}, 2, 0},
        {"EmptyStack", {0, 0}, 0, 0},
        {"ReturnsIntoHostlessEntries", {1, 1}, 3, 2},
        {"CancelThenReturn", {1}, 0, 0},
        {"PushOnAFullStackEvicts", {1, 1}, kRuntimeCallStackCapacity / 2 - 1, kRuntimeCallStackCapacity / 2 - 1},
        {"DeepStackPushedOneByOne", {1}, 10, 0},
    };
    for (const Expect& e : expects) {
        SCOPED_TRACE(e.name);
        const Outcome o = run(find(e.name), false);
        EXPECT_EQ(o.answers, e.answers);
        EXPECT_EQ(o.depth, e.depth);
        EXPECT_EQ(o.hostless, e.hostless);
    }
}

}  // namespace
