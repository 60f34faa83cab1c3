// The function finder over a generated 4 MiB image of mixed ARM/Thumb
// functions: the whole image with a code window set (every generated
// function seeded, nothing bounded, as an ahead-of-time run does), and one
// seed at a time as the self-heal path asks (cap 256, bounded request).
// Targets: a single seed under 1 ms, the whole image under 2 s, under 64
// bytes of heap per found instruction.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "armv4t/finder/function_finder.h"
#include "finder/code_generator.h"

namespace {

// Replaces the global operators new and delete with counting versions, so the benchmark can read
// live and peak heap bytes around a finder run. main builds one image and gives it to up to three
// timed parts, each with its own finder objects. The heap figures are taken only in the
// whole-image part, which resets the peak to the live count first. Both counters are plain
// variables, so the figures rely on one thread allocating at a time.
std::size_t g_live = 0, g_peak = 0;

// Keeps the requested size in a 16-byte header and returns the address behind it; 16 rather than
// sizeof(std::size_t) keeps the usual 16-byte malloc alignment. A request for 100 bytes takes 116
// from malloc but adds 100 to g_live.
void* counted_alloc(std::size_t n) {
    void* p = std::malloc(n + 16);
    if (!p) throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    g_live += n;
    g_peak = std::max(g_peak, g_live);
    return static_cast<char*>(p) + 16;
}

// Accepts only null or pointers from counted_alloc, since it steps back 16 bytes to find the
// header. The size has to be read before the block is freed.
void counted_free(void* p) {
    if (!p) return;
    char* base = static_cast<char*>(p) - 16;
    g_live -= *reinterpret_cast<std::size_t*>(base);
    std::free(base);
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The sized forms ignore the size passed in and use the header, so they match the unsized ones.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

int main(int argc, char** argv) {
    // "seed" or "whole": only that part (for profiling).
    const bool only_seed = argc > 1 && std::string(argv[1]) == "seed";
    const bool only_whole = argc > 1 && std::string(argv[1]) == "whole";
    constexpr std::uint32_t kBase = 0x08000000;
    constexpr std::uint32_t kSize = 4u << 20;
    finder_test::CodeGenerator gen(20261219);
    // Built before the heap baseline is taken, so the image's own bytes stay out of the
    // per-instruction figure.
    const finder_test::GeneratedImage img = gen.generate(kBase, kSize);
    std::printf("image: %u bytes, %zu generated functions\n", kSize, img.functions.size());

    if (!only_seed) {
        const std::size_t before = g_live;
        // Drops the peak left by image generation; g_peak - before then starts at zero and cannot
        // go negative.
        g_peak = g_live;
        const auto t0 = std::chrono::steady_clock::now();
        selfheal::FunctionFinder f(img.bytes.data(), img.bytes.size(), kBase);
        f.code_start = kBase;
        f.code_end = kBase + kSize;
        f.bound_required_to_seeds = 0;
        for (const finder_test::GeneratedFunction& g : img.functions) f.add_seed({g.entry, g.thumb, "", 0, 0, 0});
        const selfheal::FinderRunReport r = f.run(~0ull);
        const double ms = ms_since(t0);
        // The finder is still alive here, so this is what it holds after the run, not a leak.
        const std::size_t retained = g_live - before;
        std::uint64_t insns = 0;
        for (const selfheal::FoundFunction& fn : f.functions) {
            // Turns a byte span into instructions: 0x20 bytes are 16 in Thumb or 8 in ARM.
            insns += (fn.end - fn.entry) / (fn.thumb == 1 ? 2 : 4);
            for (const selfheal::CodeRange& cr : fn.extra_ranges)
                insns += (cr.end - cr.start) / (fn.thumb == 1 ? 2 : 4);
        }
        // Uses the peak, not the retained bytes: 128 MiB over 2,097,152 instructions gives 64.0.
        const double per_insn = insns ? static_cast<double>(g_peak - before) / static_cast<double>(insns) : 0;
        std::printf(
            "whole image, window set: %.0f ms (target < 2000), %zu functions, %llu instructions, "
            "%llu walked, peak heap %.1f MiB = %.1f bytes per found instruction (target < 64), %.1f MiB held after the "
            "run%s\n",
            ms, f.functions.size(), static_cast<unsigned long long>(insns),
            static_cast<unsigned long long>(r.instructions), (g_peak - before) / 1048576.0, per_insn,
            retained / 1048576.0, r.brake ? " BRAKE" : "");
    }
    if (!only_whole) {
        std::vector<double> times;
        std::size_t spent = 0, functions = 0;
        std::uint64_t walked = 0, walked_max = 0;
        // Samples the functions evenly: 9,700 of them would give 100 requests.
        for (std::size_t i = 0; i < img.functions.size(); i += 97) {
            const finder_test::GeneratedFunction& g = img.functions[i];
            const auto t0 = std::chrono::steady_clock::now();
            // A new finder per request keeps earlier results from shortening later ones. Its
            // construction is timed, its destruction is not.
            selfheal::FunctionFinder f(img.bytes.data(), img.bytes.size(), kBase);
            f.add_seed({g.entry, g.thumb, "", 0, 0, 0});
            const selfheal::FinderRunReport r = f.run(256);
            times.push_back(ms_since(t0));
            spent += r.budget_spent;
            functions += f.functions.size();
            walked += r.instructions;
            walked_max = std::max(walked_max, r.instructions);
        }
        // The median and percentile below are read by index and need sorted times. With 200
        // samples they are entries 100 and 198; the averages need at least one sample.
        std::sort(times.begin(), times.end());
        double sum = 0;
        for (double t : times) sum += t;
        std::printf(
            "single seed (cap 256, bounded): %zu requests, mean %.3f ms, median %.3f ms, 99th %.3f ms, "
            "max %.3f ms (target < 1), %.1f functions and %.0f instructions walked on average (max %llu), "
            "budget reached in %zu\n",
            times.size(), sum / times.size(), times[times.size() / 2], times[times.size() * 99 / 100], times.back(),
            static_cast<double>(functions) / times.size(), static_cast<double>(walked) / times.size(),
            static_cast<unsigned long long>(walked_max), spent);
    }
    if (!only_seed && !only_whole) {
        std::vector<double> times;
        for (std::size_t i = 0; i < img.functions.size(); i += 997) {
            const finder_test::GeneratedFunction& g = img.functions[i];
            const auto t0 = std::chrono::steady_clock::now();
            selfheal::FunctionFinder f(img.bytes.data(), img.bytes.size(), kBase);
            // The only setting that differs from the bounded requests above.
            f.bound_required_to_seeds = 0;
            f.add_seed({g.entry, g.thumb, "", 0, 0, 0});
            f.run(256);
            times.push_back(ms_since(t0));
        }
        std::sort(times.begin(), times.end());
        std::printf("single seed, unbounded (everything reachable required): median %.1f ms, max %.1f ms\n",
                    times[times.size() / 2], times.back());
    }
    return 0;
}
