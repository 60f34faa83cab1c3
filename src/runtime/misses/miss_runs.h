#pragma once
// Jump-table candidates: a run is a maximal stretch of consecutive misses
// (ascending pc) in one instruction set, each at most 128 bytes above the
// previous; a run of 3 or more looks like the case targets of a switch.
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace miss_report {

inline constexpr std::uint32_t kRunMaxGap = 128;
inline constexpr std::size_t kCandidateMinLength = 3;

// f(first, last, length, candidate) for each run, in order. It points at
// (pc, record) pairs; no allocation, so the abort handler may use it too.
template <class It, class F>
void for_each_miss_run(It begin, It end, F&& f) {
    It first = begin;
    while (first != end) {
        It prev = first;
        It last = std::next(first);
        std::size_t length = 1;
        while (last != end && last->second.thumb == prev->second.thumb && last->first - prev->first <= kRunMaxGap) {
            prev = last;
            ++last;
            ++length;
        }
        f(first, last, length, length >= kCandidateMinLength);
        first = last;
    }
}

template <class It>
std::size_t count_candidate_runs(It begin, It end) {
    std::size_t n = 0;
    for_each_miss_run(begin, end, [&](It, It, std::size_t, bool candidate) { n += candidate ? 1 : 0; });
    return n;
}

}  // namespace miss_report
