// The worklist driver: seeds to found functions, then the post-passes that
// order, clip, merge and give resume points.
#include <algorithm>
#include <cstdio>
#include <deque>

#include "armv4t/finder/function_finder.h"

namespace selfheal {
namespace {

// The entries present when run starts carry both flags and scan results carry neither. A child
// found during discovery has seed = 0 and takes required from its parent, so the two flags can
// differ.
struct QueuedEntry {
    FinderEntry entry;
    std::uint8_t required = 0;
    std::uint8_t seed = 0;  // taken from the seeds: hands `required` on when bounded
};

// Signed 64-bit arithmetic keeps the sign when the image address lies below the entry. Code at
// 0x03000000 stored at 0x08001000 has displacement 0x05001000. Two functions count as neighbours
// only when this value is equal, because otherwise their addresses do not describe one stretch of
// image.
std::int64_t displacement(const FoundFunction& f) {
    return static_cast<std::int64_t>(f.image_address) - static_cast<std::int64_t>(f.entry);
}

// Comparing a - r.start with the size avoids forming start + size, which could wrap. When ranges
// overlap the first one wins, as in translate.
const AliasRange* alias_holding(const std::vector<AliasRange>& ranges, std::uint32_t a) {
    for (const AliasRange& r : ranges)
        if (r.start <= a && a - r.start < r.size) return &r;
    return nullptr;
}

}  // namespace

// The exploration stopped with entries waiting. A waiting entry that a seed's
// own discovery named inside the seed's body would become a function there
// (it is in the image, and not tentative, so discovery cannot drop it), and
// that function would end the seed's body: clip the seed now, without the walk.
template <class Queue>
void FunctionFinder::clip_seeds_at_pending(const std::vector<std::size_t>& seeds, const Queue& waiting) {
    // The seeds are indices into functions, so this must run before run erases or sorts that
    // vector.
    for (std::size_t i : seeds) {
        FoundFunction& s = functions[i];
        const std::int64_t d = displacement(s);
        // The queue is in no address order, but each hit lowers s.end and later entries are tested
        // against the new end, so the lowest qualifying pc wins. With end 0x200 and waiting
        // entries 0x180, 0x140 and 0x160, the end becomes 0x180, then 0x140, and 0x160 is skipped.
        for (const auto& q : waiting) {
            const FinderEntry& e = q.entry;
            if (!q.required || e.tentative || (e.thumb == 1) != (s.thumb == 1) || e.pc <= s.entry || e.pc >= s.end)
                continue;
            if (function_index.count(finder_key(e.pc, e.thumb))) continue;
            // Zero means that no image address was given; map_address then supplies one, or the
            // entry is skipped.
            std::uint32_t image_address = e.image_address;
            if (image_address == 0 && !map_address(e.pc, &image_address)) continue;
            if (image_address < image_base || static_cast<std::uint64_t>(image_address - image_base) >= image_size)
                continue;
            // An entry with another displacement comes from a different stretch of the image and
            // must not cut this body.
            if (static_cast<std::int64_t>(image_address) - static_cast<std::int64_t>(e.pc) != d) continue;
            s.end = e.pc;
        }
    }
}

// The order of the passes after the loop matters. Exclusions go first so that a removed function
// neither clips nor hosts another, clipping needs the sorted order, merging tests the clipped
// ends, and resume points are expanded only once every end is final.
FinderRunReport FunctionFinder::run(std::uint64_t max_functions) {
    FinderRunReport report;
    const std::uint64_t instructions_before = walked_instructions;
    std::unordered_set<std::uint64_t> seen;
    std::unordered_set<std::uint64_t> seed_keys;
    std::unordered_map<std::uint64_t, FinderEntry> first_entries;
    // Taken before the scans append to entries, since an index below seed_count is what marks a
    // seed later.
    const std::size_t seed_count = entries.size();
    for (const FinderEntry& e : entries) seed_keys.insert(finder_key(e.pc, e.thumb));
    // Counts required entries still waiting. The function cap cannot end the loop until this
    // reaches zero, so it must go up and down in step with the required flags in the queue.
    std::uint64_t pending_required = seed_count;

    for (FinderEntry& e : scan_alias_prologues()) entries.push_back(std::move(e));
    for (FinderEntry& e : scan_pointer_tables()) entries.push_back(std::move(e));
    // A run over many seeds finds a few functions per seed: size the key
    // sets once instead of rehashing them all the way up.
    if (entries.size() > 1024) {
        seen.reserve(entries.size() * 8);
        function_index.reserve(entries.size() * 4);
    }
    // emplace keeps the first record for a key. Seeds precede scan results, so a seed's name and
    // image address win over a scan hit at the same place.
    for (const FinderEntry& e : entries) {
        const std::uint64_t k = finder_key(e.pc, e.thumb);
        seen.insert(k);
        first_entries.emplace(k, e);
    }
    // The waiting part of the worklist; `pos` counts the taken part, so the
    // worklist's length is pos + waiting.size().
    std::deque<QueuedEntry> waiting;
    for (std::size_t i = 0; i < entries.size(); ++i)
        waiting.push_back(
            {entries[i], static_cast<std::uint8_t>(i < seed_count), static_cast<std::uint8_t>(i < seed_count)});
    std::size_t pos = 0;

    // Queues late finds as optional entries, dropping keys already seen, and empties the list. The
    // result tells whether anything new was queued; note_keys also records the new keys in
    // entry_keys.
    auto append_late = [&](std::vector<FinderEntry>& list, bool note_keys) {
        bool added = false;
        for (const FinderEntry& e : list) {
            const std::uint64_t k = finder_key(e.pc, e.thumb);
            if (!seen.insert(k).second) continue;
            if (note_keys) entry_keys.insert(k);
            waiting.push_back({e, 0, 0});
            added = true;
        }
        list.clear();
        return added;
    };

    std::vector<std::size_t> seed_functions;
    while (!waiting.empty() || !scan_entries.empty() || !callback_starts.empty()) {
        const std::size_t n = functions.size();
        // The cap is soft: with required entries still waiting, the loop goes on past
        // max_functions.
        if (pending_required == 0 && n >= max_functions) break;
        // The budget is tested between discoveries, so the last one may overshoot it. It applies
        // only in the bounded mode, and zero means no limit.
        if (bound_required_to_seeds && request_instruction_budget != 0 &&
            walked_instructions - instructions_before >= request_instruction_budget) {
            report.budget_spent = true;
            clip_seeds_at_pending(seed_functions, waiting);
            break;
        }
        // Late sources are used only once the queue has drained, with scan entries before
        // callbacks. The continue below tests the loop condition again, because every late entry
        // may turn out to be a repeat.
        if (waiting.empty()) {
            if (!scan_entries.empty()) {
                append_late(scan_entries, true);
            } else {
                std::set<std::uint32_t> starts;
                // Swapping empties the member before tracing, so the loop below walks a private
                // set and the outer loop can end once no new starts appear.
                starts.swap(callback_starts);
                const std::uint32_t zero[4] = {0, 0, 0, 0};
                for (std::uint32_t s : starts) trace_callback_values(s, 0, zero, 0, 1, 0);
                if (append_late(callback_entries, false) && !scan_entries.empty()) append_late(scan_entries, true);
            }
            continue;
        }
        // Taken and waiting entries together give the total ever queued, so this limits growth
        // even while the queue itself stays short. The passes after the loop still run on what was
        // found.
        if (pos + waiting.size() > worklist_brake) {
            std::fprintf(stderr,
                         "[finder] WORKLIST BRAKE at %zu (pos=%zu functions=%zu) \xE2\x80\x94 halting; discovery is "
                         "not converging\n",
                         pos + waiting.size(), pos, n);
            std::fflush(stderr);
            report.brake = true;
            break;
        }
        QueuedEntry taken = std::move(waiting.front());
        waiting.pop_front();
        ++pos;
        // Bounded: only a seed's own harvest stays required past the cap.
        // Bounded: only a seed's own harvest is required; the rest of the
        // exploration stays under the cap.
        bool child_required =
            bound_required_to_seeds ? taken.seed && taken.required : n < max_functions || pending_required > 0;
        // child_required was computed while this entry still counted. In the unbounded mode, the
        // last required entry taken past the cap therefore sees pending_required at 1 and still
        // hands the flag to its children.
        if (taken.required && pending_required > 0) --pending_required;
        const std::uint64_t key = finder_key(taken.entry.pc, taken.entry.thumb);
        // Past the cap an optional entry is dropped rather than ending the loop, since required
        // ones may wait behind it. An optional entry that shares a seed's key is not dropped.
        if (!taken.required && !seed_keys.count(key)) {
            if (n >= max_functions) continue;
            child_required = false;
        }
        // Every key in first_entries is also in seen, so later finds never match here. This
        // matters for duplicates within entries, which are all queued: each takes the first
        // record's name if there is one, and its image address if it has none itself.
        auto first = first_entries.find(key);
        if (first != first_entries.end()) {
            if (!first->second.name.empty()) taken.entry.name = first->second.name;
            if (taken.entry.image_address == 0) taken.entry.image_address = first->second.image_address;
        }
        // Counts attempts, including those that add no function.
        ++report.discoveries;
        discover_function(taken.entry.pc, taken.entry.thumb, taken.entry.name, taken.entry.image_address,
                          taken.entry.tentative);
        // An unchanged size means nothing was added, so there is nothing to harvest. Otherwise n
        // is the index of the new function, which the seed list stores.
        if (functions.size() == n) continue;
        if (taken.seed) seed_functions.push_back(n);

        const FoundFunction& f = functions.back();
        std::vector<QueuedEntry> fresh;
        const auto req = static_cast<std::uint8_t>(child_required);
        const AliasRange* own = alias_holding(alias_ranges, f.entry);
        for (std::uint32_t t : f.call_targets) {
            const std::uint64_t k = finder_key(t, f.thumb == 1 ? 1 : 0);
            if (!seen.insert(k).second) continue;
            std::uint32_t image_address = 0;
            const AliasRange* r = alias_holding(alias_ranges, t);
            // A call into another alias range takes its image address from that range. With start
            // 0x03000000 and target 0x08100000, a call to 0x03000040 maps to 0x08100040.
            if (r && r != own) {
                image_address = r->target + (t - r->start);
            } else if (f.image_address != f.entry) {
                // Otherwise the callee is taken to have moved along with its caller. For a caller
                // at 0x02000000 stored at 0x08010000, a target of 0x02000100 gives 0x08010100. A
                // sum outside 32 bits or outside the image leaves the address at zero, meaning
                // unset.
                const std::int64_t sum = static_cast<std::int64_t>(f.image_address) +
                                         (static_cast<std::int64_t>(t) - static_cast<std::int64_t>(f.entry));
                if (sum >= 0 && sum <= 0xFFFFFFFFll && static_cast<std::uint64_t>(sum) >= image_base &&
                    static_cast<std::uint64_t>(sum) - image_base < image_size)
                    image_address = static_cast<std::uint32_t>(sum);
            }
            // The callee inherits the caller's instruction mode and its tentative mark.
            FinderEntry e{t, static_cast<std::uint8_t>(f.thumb == 1 ? 1 : 0), "", image_address, taken.entry.tentative,
                          0};
            fresh.push_back({std::move(e), req, 0});
        }
        // Inserting into seen also removes repeats between the lists and the call targets, so the
        // earliest source keeps the entry. Clearing the list stops its entries from being credited
        // to the next function.
        auto harvest = [&](std::vector<FinderEntry>& list) {
            for (FinderEntry& e : list)
                if (seen.insert(finder_key(e.pc, e.thumb)).second) fresh.push_back({std::move(e), req, 0});
            list.clear();
        };
        harvest(branch_entries);
        harvest(literal_entries);
        scan_relative_pointer_tables();
        harvest(callback_entries);
        // Each of these entries will lower the count again when it is taken.
        if (req) pending_required += fresh.size();
        // Depth first: what this function found is taken next, in order.
        for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) waiting.push_front(std::move(*it));
    }
    report.worklist = pos + waiting.size();
    report.instructions = walked_instructions - instructions_before;

    // Exclusions.
    if (!excluded_entries.empty())
        functions.erase(std::remove_if(functions.begin(), functions.end(),
                                       [&](const FoundFunction& f) { return excluded_entries.count(f.entry) != 0; }),
                        functions.end());
    // The clip pass below only looks forward, so it depends on ascending entries. Indices saved in
    // seed_functions no longer hold after this.
    std::sort(functions.begin(), functions.end(), [](const FoundFunction& a, const FoundFunction& b) {
        if (a.entry != b.entry) return a.entry < b.entry;
        return a.thumb < b.thumb;
    });
    // Clip each body at the next function of the same mode and displacement.
    for (std::size_t i = 0; i < functions.size(); ++i) {
        FoundFunction& f = functions[i];
        // Mid-function entries are neither clipped nor allowed to clip, as they would split the
        // body they belong to.
        if (is_mid_entry(f.entry, f.thumb)) continue;
        // Only the nearest match counts, hence the break. A body 0x100 to 0x180 followed by a
        // function at 0x140 ends at 0x140.
        for (std::size_t j = i + 1; j < functions.size(); ++j) {
            const FoundFunction& g = functions[j];
            if (g.thumb != f.thumb || displacement(g) != displacement(f) || is_mid_entry(g.entry, g.thumb)) continue;
            if (f.entry < g.entry) f.end = std::min(f.end, g.entry);
            break;
        }
    }
    // Mid-function entries join the function that spans or calls them.
    if (!mid_entry_keys.empty()) {
        for (std::size_t i = 0; i < functions.size(); ++i) {
            FoundFunction& f = functions[i];
            if (!is_mid_entry(f.entry, f.thumb)) continue;
            const std::uint32_t s = f.thumb == 1 ? 2 : 4;
            // A host must be a real function that starts strictly below the entry, so mid entries
            // never chain onto one another.
            auto eligible = [&](std::size_t j) {
                const FoundFunction& g = functions[j];
                return j != i && !g.absorbed && g.thumb == f.thumb && !is_mid_entry(g.entry, g.thumb) &&
                       displacement(g) == displacement(f) && g.entry < f.entry;
            };
            std::size_t host = functions.size();
            // Of several bodies spanning the entry, the one that starts closest below it is
            // chosen.
            for (std::size_t j = 0; j < functions.size(); ++j)
                if (eligible(j) && f.entry < functions[j].end &&
                    (host == functions.size() || functions[j].entry > functions[host].entry))
                    host = j;
            if (host == functions.size()) {
                // Covers at least one instruction even if the entry's own end is lower; 64-bit
                // sums avoid wrapping at the top of the address space.
                const std::uint64_t reach = std::max<std::uint64_t>(static_cast<std::uint64_t>(f.entry) + s, f.end);
                for (std::size_t j = 0; j < functions.size(); ++j) {
                    if (!eligible(j)) continue;
                    const FoundFunction& g = functions[j];
                    // When no body spans the entry, only a function that calls it may take it in.
                    if (std::find(g.call_targets.begin(), g.call_targets.end(), f.entry) == g.call_targets.end())
                        continue;
                    // Finds the start of the next real function after the candidate, which its
                    // extended body must not cross.
                    std::uint64_t next = 0xFFFFFFFFu;
                    for (std::size_t k = 0; k < functions.size(); ++k) {
                        const FoundFunction& o = functions[k];
                        if (k == j || o.thumb != g.thumb || is_mid_entry(o.entry, o.thumb) ||
                            displacement(o) != displacement(g) || o.entry <= g.entry)
                            continue;
                        next = std::min<std::uint64_t>(next, o.entry);
                    }
                    if (f.entry < next && reach <= next &&
                        (host == functions.size() || g.entry > functions[host].entry))
                        host = j;
                }
                if (host != functions.size()) {
                    FoundFunction& g = functions[host];
                    // The end only grows, and the gap up to the entry joins the body. A host 0x100
                    // to 0x140 that calls a mid entry 0x150 to 0x160 grows to 0x160 if the next
                    // function is at 0x180, but is refused if that is at 0x158.
                    g.end = static_cast<std::uint32_t>(
                        std::max<std::uint64_t>({g.end, f.end, static_cast<std::uint64_t>(f.entry) + s}));
                }
            }
            // Without a host, the entry stays a function of its own.
            if (host != functions.size()) {
                functions[host].resume_points.push_back(f.entry);
                f.absorbed = 1;
            }
        }
        for (FoundFunction& f : functions) std::sort(f.resume_points.begin(), f.resume_points.end());
        // Erasing waits until the loop is done because host and i are indices.
        functions.erase(
            std::remove_if(functions.begin(), functions.end(), [](const FoundFunction& f) { return f.absorbed != 0; }),
            functions.end());
    }
    // Every instruction address but the entry is a resume point.
    for (FoundFunction& f : functions) {
        // The 64-bit counter lets the loop end near 0xFFFFFFFF instead of wrapping. A Thumb body
        // 0x100 to 0x108 yields 0x102, 0x104 and 0x106.
        const std::uint64_t s = f.thumb == 1 ? 2 : 4;
        for (std::uint64_t a = static_cast<std::uint64_t>(f.entry) + s; a < f.end && a <= 0xFFFFFFFFu; a += s)
            f.resume_points.push_back(static_cast<std::uint32_t>(a));
        // Unlike the main body, an extra range contributes its start address too.
        for (const CodeRange& r : f.extra_ranges)
            for (std::uint64_t a = r.start; a < r.end && a <= 0xFFFFFFFFu; a += s)
                f.resume_points.push_back(static_cast<std::uint32_t>(a));
        std::sort(f.resume_points.begin(), f.resume_points.end());
        // Merged mid entries usually repeat an address from the stepping above; unique relies on
        // the sort to bring them together.
        f.resume_points.erase(std::unique(f.resume_points.begin(), f.resume_points.end()), f.resume_points.end());
        // Drops points that no longer lie in the body or an extra range, such as one recorded at
        // 0x190 before the end was clipped to 0x180.
        f.resume_points.erase(std::remove_if(f.resume_points.begin(), f.resume_points.end(),
                                             [&](std::uint32_t p) {
                                                 if (p >= f.entry && p < f.end) return false;
                                                 for (const CodeRange& r : f.extra_ranges)
                                                     if (p >= r.start && p < r.end) return false;
                                                 return true;
                                             }),
                              f.resume_points.end());
    }
    return report;
}

}  // namespace selfheal
