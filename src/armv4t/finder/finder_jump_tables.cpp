// Jump tables: word tables of code addresses (their cases become functions
// of their own) and Thumb tables of halfword offsets (their cases become
// blocks of the function that dispatches).
#include <cstdio>
#include <mutex>

#include "armv4t/decoder.h"
#include "platform/env/env_switch.h"
#include "armv4t/finder/finder_walk_detail.h"

namespace selfheal {
namespace {

// Turns a dispatch table met during a function walk into new work for the finder, with one method
// for each table kind. The word method reads slots up to a limit or the first bad one, then needs
// the full bound or at least two cases before it reserves the table as data and queues the
// targets. The Thumb method checks its whole table first and changes nothing when one entry fails.
// Both record bases in auto_relative_jump_table_bases: a recorded base ends the word method, but
// only spares the Thumb method a second data range.
constexpr std::uint32_t kMaxWordTableSlots = 1024;

bool jump_table_report_enabled() {
    static std::once_flag once;
    static bool enabled = false;
    // The environment is looked up on the first call, so a change made later has no effect on the
    // report.
    std::call_once(once, [] { enabled = runtime_env::present("CORVANTEL_JT_REPORT"); });
    return enabled;
}

struct Case {
    std::uint32_t target;
    std::uint8_t mode;
    // Slot number in the table, not the position among the cases; the two differ once zero slots
    // are skipped.
    std::uint32_t index;
};

}  // namespace

void FunctionFinder::analyze_word_jump_table(Walk& w, std::uint32_t table, std::uint32_t entry_size, std::uint32_t site,
                                             bool via_bx, std::uint32_t bound) {
    if (entry_size != 4) return;
    // The base is recorded before a slot is read, so a second call with it stops here even if the
    // first one rejected the table.
    if (!auto_relative_jump_table_bases.insert(table).second) return;
    const std::uint8_t fmode = w.mode;
    const std::uint32_t entry = w.rec.entry;
    auto entry_rule = [&](std::uint32_t v, std::uint8_t* mode) {
        // BX takes the mode from bit 0: 0x08001235 gives Thumb code at 0x08001234. A move to pc
        // keeps the mode of the dispatching function, so the low bits are just cleared to that
        // mode's alignment.
        if (via_bx) {
            *mode = v & 1;
            return v & ~1u;
        }
        *mode = fmode;
        return fmode ? v & ~1u : v & ~3u;
    };
    std::uint32_t limit = kMaxWordTableSlots;
    bool skip_zero = false;
    bool distance = false;
    std::uint32_t distance_count = 0;
    if (bound != 0) {
        limit = bound;
    } else if (fmode == 0 && table < entry && (entry - table) % 4 == 0 && entry - table <= 4096 &&
               arm_pushes_lr(entry)) {
        // A table that ends where its ARM function begins has its size given by the gap: table
        // 0x1000 and entry 0x1020 make 8 slots. This holds only if each non-zero word passes as
        // code and at least two do; zero slots are then gaps, not the end.
        const std::uint32_t n = (entry - table) / 4;
        std::uint32_t good = 0;
        bool ok = true;
        for (std::uint32_t i = 0; i < n && ok; ++i) {
            const std::uint32_t a = table + 4 * i;
            if (!has_word(a) || in_data_range(a)) {
                ok = false;
                break;
            }
            const std::uint32_t v = read_u32(a);
            if (v == 0) continue;
            std::uint8_t mode;
            const std::uint32_t t = entry_rule(v, &mode);
            if (!looks_like_code(t, mode, true)) ok = false;
            else ++good;
        }
        if (ok && good >= 2) {
            distance = true;
            distance_count = n;
            limit = n;
            skip_zero = true;
        }
    }
    const bool strict = bound == 0;
    std::vector<Case> cases;
    bool overlap = false;
    for (std::uint32_t i = 0; i < limit; ++i) {
        // Computed in 64 bits so that a table near the top of the address space ends instead of
        // wrapping to address 0.
        const std::uint64_t slot64 = static_cast<std::uint64_t>(table) + 4ull * i;
        if (slot64 > 0xFFFFFFFFull) break;
        const auto slot = static_cast<std::uint32_t>(slot64);
        if (!has_word(slot)) break;
        if (in_data_range(slot)) {
            overlap = i == 0;
            break;
        }
        const std::uint32_t v = read_u32(slot);
        if (v == 0) {
            if (skip_zero) continue;
            break;
        }
        std::uint8_t mode;
        const std::uint32_t t = entry_rule(v, &mode);
        // A non-zero word can still mask to 0, such as 1 through BX, so the target is tested
        // again.
        if (t == 0 || !looks_like_code(t, mode, strict)) break;
        cases.push_back({t, mode, i});
    }
    // With a bound, one bad slot rejects the table: 4 cases for a bound of 5 are not enough.
    const bool accepted = bound != 0 ? cases.size() == bound : cases.size() >= 2;
    if (jump_table_report_enabled()) {
        char bound_text[16];
        std::snprintf(bound_text, sizeof bound_text, "%s", bound != 0 ? "yes" : "no");
        std::fprintf(stderr, "[jt] base=0x%08X site=0x%08X %-6s bound=%-4s want=%u got=%zu -> %s\n", table, site,
                     via_bx ? "BX" : "MOVpc", bound_text, bound, cases.size(),
                     accepted ? "EMIT" : (overlap ? "overlap" : "reject"));
        std::fflush(stderr);
    }
    if (!accepted) return;
    // Skipped zero slots belong to the table too: 8 slots with 3 zeros yield 5 cases but must
    // reserve 32 bytes, not 20.
    const std::uint32_t n = distance ? distance_count : static_cast<std::uint32_t>(cases.size());
    add_data_range(table, table + 4 * n, "auto jump_table");
    for (const Case& c : cases) {
        char name[64];
        std::snprintf(name, sizeof name, "autojt_%08X_%02u", table, c.index);
        branch_entries.push_back({c.target, c.mode, name, 0, 0, 0});
    }
}

void FunctionFinder::apply_thumb_relative_jump_table(Walk& w, std::uint32_t table, std::uint32_t entry_size,
                                                     std::uint32_t count, std::uint32_t site, bool declared) {
    const std::uint32_t s = entry_size;
    // Dividing the image size instead of multiplying the count keeps a huge count from overflowing
    // the comparison.
    if ((s != 1 && s != 2) || count == 0 || (s == 2 && (table & 1)) || image_size / s < count) return;
    const std::uint64_t bytes = static_cast<std::uint64_t>(s) * count;
    if (table + bytes > 0xFFFFFFFFull || !has_bytes(table, static_cast<std::uint32_t>(bytes))) return;
    std::vector<std::uint32_t> targets;
    targets.reserve(count);
    armv4t::DecodedInsn d;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t at = table + s * i;
        std::uint32_t mapped;
        if (!map_address(at, &mapped)) return;
        const std::uint64_t off = static_cast<std::uint64_t>(mapped - image_base);
        if (off + s > image_size) return;
        const std::uint32_t g = s == 1 ? image[off] : static_cast<std::uint32_t>(image[off] | (image[off + 1] << 8));
        // Offsets count halfwords from the Thumb pc, which reads as site + 4: site 0x08000100 with
        // offset 3 gives 0x0800010A.
        const std::uint64_t t64 = static_cast<std::uint64_t>(site) + 4 + 2ull * g;
        if (t64 > 0xFFFFFFFFull) return;
        const auto t = static_cast<std::uint32_t>(t64);
        // A target inside the table itself would mean that its bytes are code, so it rejects the
        // table as a whole.
        if ((t >= table && t < table + bytes) || (t & 1) || !has_bytes(t, 2) || in_data_range(t) ||
            !map_address(t, nullptr))
            return;
        if (armv4t::decode_thumb(&d, read_u16(t), t)->undefined) return;
        targets.push_back(t);
    }
    if (!declared && auto_relative_jump_table_bases.insert(table).second)
        add_data_range(table, static_cast<std::uint32_t>(table + bytes), "auto Thumb relative jump_table");
    for (std::uint32_t t : targets) {
        // Several cases may share one target; the set lets the first through, so a block is queued
        // once.
        if (!w.block_starts.insert(t).second) continue;
        w.block_list.push_back(t);
        w.rec.resume_points.push_back(t);
    }
}

}  // namespace selfheal
