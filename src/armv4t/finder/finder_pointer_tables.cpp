// The whole-image pointer-table scan: Thumb functions reached only through
// tables of pointers, setter/callback pairs and the neighbours of accepted
// callbacks. Runs only with a code window.
#include <algorithm>

#include "armv4t/finder/function_finder.h"

namespace selfheal {

// Searches the image for Thumb functions that are reached through pointers, starting from strong
// evidence and widening from there. Step 1 tests possible tables and fills callback_globals, the
// addresses that setters store to, and stored_bases, the store bases of accepted table functions.
// Both sets are complete before step 2, and the later steps judge further pointers against them.
// Firm finds go into the returned list and entry_keys, while weaker ones go to scan_entries. The
// shape test here backs step 3: a small leaf passes at once, other code must push lr and keep the
// callee-saved registers.
bool FunctionFinder::callback_shaped(std::uint32_t t) {
    if (is_small_leaf(t)) return true;
    if (!(thumb_pushes_lr(t) && looks_like_code(t, true, true))) return false;
    const PreservationResult p = preserved_registers(t, 1, 0);
    // Mask 0x2FF0 covers bits 4 to 11 and 13, so r4 to r11 and sp must come back unchanged; r0 to
    // r3, r12 and lr may change.
    return p.valid && !p.writes_caller_frame && (p.preserved & 0x2FF0u) == 0x2FF0u;
}

std::vector<FinderEntry> FunctionFinder::scan_pointer_tables() {
    std::vector<FinderEntry> result;
    if (code_end <= code_start) return result;
    const std::uint32_t base = image_base;
    const std::uint64_t size = image_size;
    std::unordered_set<std::uint32_t> seen_pointers, thumb_targets, callback_globals, stored_bases, accepted, queued;
    std::unordered_set<std::uint64_t> known_keys;
    std::unordered_map<std::uint32_t, std::uint32_t> setter_cache;
    // Entries found earlier are seeded here, which keeps them out of both the result and the scan
    // queue.
    for (const FinderEntry& e : entries) known_keys.insert(finder_key(e.pc, e.thumb));

    auto in_code = [&](std::uint32_t a) { return a >= code_start && a < code_end; };
    auto room = [&](std::uint32_t a, std::uint32_t n) {
        return a >= code_start && static_cast<std::uint64_t>(a) + n <= code_end;
    };
    auto prologue = [&](std::uint32_t a) { return thumb_pushes_lr(a) && looks_like_code(a, true, true); };
    auto setter_target = [&](std::uint32_t a) {
        auto it = setter_cache.find(a);
        if (it != setter_cache.end()) return it->second;
        std::uint32_t t = 0;
        // Zero stands for "not a setter", and it is cached as well, so a failed address is not
        // analysed again.
        if (!ram_store_leaf_target(a, &t)) t = 0;
        setter_cache.emplace(a, t);
        return t;
    };
    auto add_result_entry = [&](std::uint32_t a) {
        const std::uint64_t k = finder_key(a, 1);
        if (!known_keys.insert(k).second) return;
        result.push_back({a, 1, "", 0, 1, 0});
        // Recorded in entry_keys at once, although the entry itself reaches the caller only
        // through the returned list.
        entry_keys.insert(k);
    };
    auto add_table_function = [&](std::uint32_t a) {
        for (std::uint32_t b : ram_store_bases(a)) stored_bases.insert(b);
        add_result_entry(a);
    };
    auto queue_scan_entry = [&](std::uint32_t a) {
        if (known_keys.count(finder_key(a, 1))) return;
        // The key is not put into known_keys, so a queued address can still be promoted to the
        // result by a later step.
        if (queued.insert(a).second) scan_entries.push_back({a, 1, "", 0, 1, 0});
    };
    auto covered = [&](std::uint32_t w) {
        for (const DataRange& r : data_ranges)
            if (r.start <= w && w < r.end)
                return static_cast<std::uint64_t>(r.end) >= static_cast<std::uint64_t>(w) + 8;
        return false;
    };
    auto setter_table_test = [&](std::uint32_t w) {
        std::set<std::uint32_t> first, functions_set, second, globals;
        for (int p = 0; p < 4; ++p) {
            const std::uint32_t p0 = read_u32(w + 8 * p), p1 = read_u32(w + 8 * p + 4);
            // An empty pair is skipped, but a pair with just one zero fails the odd-bit test below
            // and rejects the table.
            if (p0 == 0 && p1 == 0) continue;
            const std::uint32_t a = p0 & ~1u, b = p1 & ~1u;
            if (!(p0 & 1) || !(p1 & 1) || !in_code(a) || !room(b, 12)) return;
            const std::uint32_t ta = setter_target(a);
            if (ta == 0) return;
            first.insert(a);
            globals.insert(ta);
            // The first word of a pair must be a setter; the second may be a function that pushes
            // lr or another setter.
            if (prologue(b)) {
                functions_set.insert(b);
            } else {
                const std::uint32_t tb = setter_target(b);
                if (tb == 0) return;
                second.insert(b);
                globals.insert(tb);
            }
        }
        // Two different setters and two different functions are the minimum, so one pair repeated
        // four times fails. Up to this point only local sets were filled, hence a rejected table
        // leaves no trace in the shared ones.
        if (first.size() < 2 || functions_set.size() < 2) return;
        callback_globals.insert(globals.begin(), globals.end());
        for (std::uint32_t a : first) add_table_function(a);
        for (std::uint32_t a : functions_set) add_table_function(a);
        for (std::uint32_t a : second) add_table_function(a);
    };
    auto entry_table_test = [&](std::uint32_t w, int n) {
        if (!has_bytes(w, 4 * n)) return;
        std::uint32_t t[4], glob[4] = {0, 0, 0, 0};
        bool pro[4] = {}, set[4] = {};
        for (int i = 0; i < n; ++i) {
            const std::uint32_t v = read_u32(w + 4 * i);
            t[i] = v & ~1u;
            if (!(v & 1) || !room(t[i], 12) || !looks_like_code(t[i], true, true)) return;
            pro[i] = thumb_pushes_lr(t[i]);
            if (!pro[i]) set[i] = ram_store_leaf_target(t[i], &glob[i]);
            // Clears whatever a failed setter test may have left, because a non-zero value is
            // later taken as a callback global.
            if (!set[i]) glob[i] = 0;
        }
        if (t[0] == t[1]) return;
        // Two functions, or one function and one setter in either order, are accepted; two setters
        // side by side are not.
        if (!((pro[0] && pro[1]) || (pro[0] && set[1]) || (set[0] && pro[1]))) return;
        // The long form is stricter: all four must push lr and differ from each other.
        if (n == 4) {
            for (int i = 0; i < 4; ++i)
                if (!pro[i]) return;
            for (int i = 0; i < 4; ++i)
                for (int j = i + 1; j < 4; ++j)
                    if (t[i] == t[j]) return;
        }
        for (int i = 0; i < n; ++i)
            if (glob[i]) callback_globals.insert(glob[i]);
        for (int i = 0; i < n; ++i) add_table_function(t[i]);
    };

    // Step 1: every aligned word as a potential pointer.
    for (std::uint64_t off = 0; off + 4 <= size; off += 4) {
        const std::uint32_t w = read_u32(base + static_cast<std::uint32_t>(off));
        // Kept for step 3 whether or not the word belongs to a table.
        if ((w & 1) && in_code(w & ~1u)) thumb_targets.insert(w & ~1u);
        if (w % 4 != 0 || w < base || static_cast<std::uint64_t>(w - base) >= size) continue;
        // Many words can point to the same address; it is tested as a table once.
        if (!seen_pointers.insert(w).second) continue;
        // Inside the code window a chance match is likelier, so a place not yet known as data must
        // show four functions or setter pairs. Elsewhere two entries are enough.
        if (in_code(w) && !covered(w)) {
            if (has_bytes(w, 32)) setter_table_test(w);
            entry_table_test(w, 4);
        } else {
            entry_table_test(w, 2);
        }
    }
    auto pairs = [&](auto&& fn) {
        if (size < 8) return;
        // The step is one word, not two, so a pair is found at either alignment: words A, B, C
        // give (A, B) and (B, C).
        for (std::uint64_t off = 0; off + 8 <= size; off += 4) {
            const std::uint32_t at = base + static_cast<std::uint32_t>(off);
            fn(read_u32(at), read_u32(at + 4));
        }
    };
    // Step 2: registration pairs.
    if (!callback_globals.empty())
        pairs([&](std::uint32_t p0, std::uint32_t p1) {
            const std::uint32_t a = p0 & ~1u, b = p1 & ~1u;
            if (!(p0 & 1) || !(p1 & 1) || a == b || !in_code(a) || !room(b, 12) || !prologue(b)) return;
            const std::uint32_t g = setter_target(a);
            // The setter has to store to an address already tied to a table in step 1; being a
            // setter is not enough.
            if (g == 0 || !callback_globals.count(g)) return;
            add_result_entry(a);
            add_result_entry(b);
        });
    // Step 3: callback families.
    std::vector<std::uint32_t> targets(thumb_targets.begin(), thumb_targets.end());
    // Hash set order is unspecified; sorting gives the results and the scan queue a stable order.
    std::sort(targets.begin(), targets.end());
    for (std::uint32_t t : targets) {
        const std::uint32_t g = setter_target(t);
        if (g != 0 && callback_globals.count(g)) add_result_entry(t);
        bool shares = false;
        for (std::uint32_t b : ram_store_bases(t))
            if (stored_bases.count(b)) shares = true;
        if (shares && callback_shaped(t)) {
            // Accepted even if the address is already known and so not queued, because step 4
            // looks for neighbours of known callbacks too.
            accepted.insert(t);
            queue_scan_entry(t);
        }
    }
    // Step 4: neighbours of accepted callbacks.
    if (!accepted.empty())
        pairs([&](std::uint32_t p0, std::uint32_t p1) {
            const std::uint32_t a = p0 & ~1u, b = p1 & ~1u;
            // The accepted set does not grow in this step, so a neighbour's own neighbour is not
            // pulled in.
            if (!(p0 & 1) || !(p1 & 1) || a == b || !accepted.count(a) || !room(b, 2) || in_data_range(b)) return;
            if (is_small_leaf(b)) {
                queue_scan_entry(b);
                return;
            }
            std::uint32_t m;
            if (!map_address(b, &m) || static_cast<std::uint64_t>(m - base) + 2 > size) return;
            // A high byte of 0xB5 is a Thumb PUSH that includes lr, for example 0xB510 for r4 and
            // lr.
            if ((read_u16(b) >> 8) != 0xB5 || !looks_like_code(b, true, true)) return;
            const PreservationResult p = preserved_registers(b, 1, 0);
            if (p.valid && !p.writes_caller_frame && (p.preserved & 0x2FF0u) == 0x2FF0u) queue_scan_entry(b);
        });
    // Step 5: callbacks next to setters.
    if (!callback_globals.empty() && stored_bases.size() > 1)
        pairs([&](std::uint32_t p0, std::uint32_t p1) {
            const std::uint32_t a = p0 & ~1u, b = p1 & ~1u;
            if (!(p0 & 1) || !(p1 & 1) || a == b || !room(a, 12) || !room(b, 2) || in_data_range(a) || !prologue(a))
                return;
            const std::uint32_t g = setter_target(b);
            if (g == 0 || !callback_globals.count(g)) return;
            const std::vector<std::uint32_t> r = ram_store_bases(a);
            int shared = 0;
            bool has_g = false;
            for (std::uint32_t x : r) {
                if (x == g) has_g = true;
                if (stored_bases.count(x)) ++shared;
            }
            // Here the callback comes first and the setter second. The callback must use the
            // setter's own global and at least two stored bases, which is why the step needs more
            // than one of them.
            if (!has_g || shared < 2) return;
            queue_scan_entry(a);
            add_result_entry(b);
        });
    return result;
}

}  // namespace selfheal
