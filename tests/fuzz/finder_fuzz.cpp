// FunctionFinder::run on random images (0 bytes, 1 byte, odd sizes, random
// bytes or generated code with random bytes spliced in), random seeds (past
// the end included), code windows, alias ranges, data ranges and declared
// Thumb tables, under AddressSanitizer: each image is a heap block of exactly
// its size, so any read past it stops the loop. Every run must also end
// within the work bounds, and its output must be in the documented form.
#include <chrono>
#include <cstdio>
#include <memory>

#include "armv4t/finder/function_finder.h"
#include "finder/code_generator.h"
#include "fuzz/fuzz_support.h"

namespace {

// Builds a random code image each round, sets up a FunctionFinder with random windows, ranges,
// tables and seeds, runs it and checks the function list it leaves behind. pick_address supplies
// the addresses, and check_output aborts through fuzz::fail when the list breaks its order. One
// generator with a fixed seed feeds all rounds in sequence, so a failing iteration is reached by
// running from the start again. The finder is fully configured before run, and its results are
// read only afterwards.
constexpr const char* kLoop = "finder fuzz";

std::uint32_t pick_address(fuzz::Rng& rng, std::uint32_t base, std::uint32_t size) {
    // Three of the six cases fall inside the image. With base 0x08000000 and size 64, case 1 gives
    // 0x08000040 to 0x0800007F; sums wrap at 32 bits, and an empty image yields base itself.
    switch (rng.below(6)) {
        case 0: return static_cast<std::uint32_t>(rng.next());
        case 1: return base + size + rng.below(64);  // past the end
        case 2: return base - rng.below(64);
        default: return base + (size ? rng.below(size) : 0);
    }
}

void check_output(const selfheal::FunctionFinder& f, std::uint64_t it) {
    for (std::size_t i = 0; i < f.functions.size(); ++i) {
        const selfheal::FoundFunction& fn = f.functions[i];
        if (fn.absorbed) fuzz::fail(kLoop, "absorbed function in the output", it);
        if (i > 0) {
            const selfheal::FoundFunction& p = f.functions[i - 1];
            // Strictly ascending by entry, then by thumb: 0x08000100 with thumb 0 may precede the
            // same entry with thumb 1, but a repeated pair fails.
            if (p.entry > fn.entry || (p.entry == fn.entry && p.thumb >= fn.thumb))
                fuzz::fail(kLoop, "functions out of order", it);
        }
        // Starting at 1 lets empty and single-element lists pass; equal neighbours fail as well as
        // descending ones.
        for (std::size_t k = 1; k < fn.resume_points.size(); ++k)
            if (fn.resume_points[k - 1] >= fn.resume_points[k]) fuzz::fail(kLoop, "resume points unsorted", it);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t iterations = fuzz::iterations(argc, argv, 120000);
    fuzz::Rng rng(0x5eed'f1d3'0000'0001ull);
    const auto start = std::chrono::steady_clock::now();
    double slowest = 0;
    for (std::uint64_t it = 0; it < iterations; ++it) {
        static const std::uint32_t kSizes[] = {0, 1, 2, 3, 5, 7, 64, 255, 1024, 4096, 8191};
        const std::uint32_t size = rng.below(4) == 0 ? kSizes[rng.below(11)] : rng.below(6000);
        const std::uint32_t base = rng.below(4) == 0 ? static_cast<std::uint32_t>(rng.next()) & ~1u
                                                     : (rng.below(2) ? 0x08000000u : 0x02000000u);
        // An empty image still gets a one-byte block, so the finder receives a valid pointer
        // together with a size of 0.
        std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[size ? size : 1]);
        // The limit on base keeps base + size, at most 8191 bytes further on, from wrapping past
        // 32 bits in the generator.
        if (rng.below(3) == 0 && size >= 64 && base < 0xF0000000u) {
            finder_test::CodeGenerator gen(rng.next());
            const finder_test::GeneratedImage g = gen.generate(base, size);
            for (std::uint32_t i = 0; i < size; ++i) image[i] = g.bytes[i];
            for (std::uint32_t n = rng.below(16); n > 0; --n)
                image[rng.below(size)] = static_cast<std::uint8_t>(rng.next());
        } else {
            fuzz::fill_bytes(image.get(), size, rng);
        }
        selfheal::FunctionFinder f(image.get(), size, base);
        if (rng.below(2)) {
            // The two picks are sorted so that the window is never inverted, though it may be
            // empty or lie wholly outside the image.
            const std::uint32_t a = pick_address(rng, base, size), b = pick_address(rng, base, size);
            f.code_start = a < b ? a : b;
            f.code_end = a < b ? b : a;
        }
        for (std::uint32_t n = rng.below(3); n > 0; --n)
            f.add_alias_range(pick_address(rng, base, size), pick_address(rng, base, size), rng.below(512), "fuzz");
        for (std::uint32_t n = rng.below(3); n > 0; --n) {
            const std::uint32_t s = pick_address(rng, base, size);
            f.add_data_range(s, s + rng.below(64), "fuzz");
        }
        for (std::uint32_t n = rng.below(2); n > 0; --n)
            f.add_thumb_relative_jump_table(pick_address(rng, base, size), 1 + rng.below(2), rng.below(300),
                                            pick_address(rng, base, size));
        // At least one seed is always added, up to four.
        for (std::uint32_t n = 1 + rng.below(4); n > 0; --n) {
            selfheal::FinderEntry e;
            e.pc = pick_address(rng, base, size);
            e.thumb = static_cast<std::uint8_t>(rng.below(3));  // 2 reads as ARM
            e.image_address = rng.below(4) == 0 ? pick_address(rng, base, size) : 0;
            e.tentative = static_cast<std::uint8_t>(rng.below(2));
            e.mid_entry = static_cast<std::uint8_t>(rng.below(4) == 0);
            f.add_seed(e);
        }
        if (rng.below(8) == 0) f.exclude_function(pick_address(rng, base, size));
        f.bound_required_to_seeds = static_cast<std::uint8_t>(rng.below(4) != 0);
        const auto t0 = std::chrono::steady_clock::now();
        // Half the runs pass 256; the others pass 0 to 7, so very small values, zero included, are
        // covered too.
        f.run(rng.below(2) ? 256 : rng.below(8));
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms > slowest) slowest = ms;
        check_output(f, it);
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("finder fuzz: %llu runs in %.1f s, slowest %.1f ms\n", static_cast<unsigned long long>(iterations),
                total, slowest);
    return 0;
}
