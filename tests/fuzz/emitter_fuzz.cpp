// Function records with overlapping, empty, inverted, unaligned and
// out-of-image ranges, stray resume points and random code (undefined words,
// PC-relative loads past the end) through the emitter, under AddressSanitizer.
// The code image is a heap block of exactly its size, so any read outside it
// is reported. Every emission either succeeds with text whose jumps all meet
// a label, or refuses with a reason.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "armv4t/emitter/emit_function.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr const char* kLoop = "emitter fuzz";

std::uint32_t near(fuzz::Rng& rng, std::uint32_t base, std::uint32_t span) {
    switch (rng.below(8)) {
        case 0: return static_cast<std::uint32_t>(rng());
        case 1: return base - rng.below(64);
        default: return base + rng.below(span);
    }
}

void check_labels(const std::string& text, std::uint64_t iteration) {
    for (std::size_t at = text.find("goto L_"); at != std::string::npos; at = text.find("goto L_", at + 7)) {
        const std::string label = "\n" + text.substr(at + 5, 10) + ":\n";
        if (text.find(label) == std::string::npos) fuzz::fail(kLoop, "goto without its label", iteration);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t iterations = fuzz::iterations(argc, argv, 1000000);
    fuzz::Rng rng(0x454D4954u);
    std::uint64_t emitted = 0, refused = 0;
    for (std::uint64_t i = 0; i < iterations; ++i) {
        const std::uint32_t base = rng.below(4) ? 0x08000000u + (rng.below(64) << 2) : 0x03000000u;
        const std::size_t size = rng.below(8) == 0 ? rng.below(8) : 16 + rng.below(112);
        // Exactly `size` bytes on the heap: one past the end is out of bounds.
        std::unique_ptr<std::uint8_t[]> image(size ? new std::uint8_t[size] : nullptr);
        for (std::size_t b = 0; b < size; ++b) image[b] = static_cast<std::uint8_t>(rng());
        if (size >= 4 && rng.below(4) == 0) {
            const std::size_t at = rng.below(static_cast<std::uint32_t>(size - 3)) & ~std::size_t{1};
            const std::uint32_t pc_load = 0xE59F0FFCu;  // ldr r0, [pc, #0xFFC]: past the image end
            std::memcpy(&image[at], &pc_load, 4);
        }

        armv4t::FoundFunction fn;
        fn.thumb = static_cast<std::uint8_t>(rng.below(3));
        fn.entry = near(rng, base, 48);
        fn.image_address = rng.below(3) == 0 ? near(rng, base, 96) : 0;
        fn.end = rng.below(8) == 0 ? near(rng, base, 128) : fn.entry + rng.below(40);
        const std::uint32_t extras = rng.below(4);
        for (std::uint32_t e = 0; e < extras; ++e) {
            const std::uint32_t start = near(rng, base, 128);
            fn.extra_ranges.push_back({start, rng.below(4) == 0 ? near(rng, base, 128) : start + rng.below(24)});
        }
        // Mostly as the finder gives them (every instruction after the entry),
        // sometimes stray ones.
        const std::uint32_t step = fn.thumb == 1 ? 2u : 4u;
        if (rng.below(2) && fn.end > fn.entry && fn.end - fn.entry < 256) {
            for (std::uint32_t pc = fn.entry + step; pc < fn.end; pc += step) fn.resume_points.push_back(pc);
        }
        if (rng.below(8) == 0) fn.resume_points.push_back(near(rng, base, 128));
        armv4t::KnownFunctionMap known;
        if (rng.below(2)) known[(std::uint64_t{near(rng, base, 128)} << 1) | fn.thumb] = "known_fn";
        armv4t::KeySet hookable = {(std::uint64_t{fn.entry} << 1) | (fn.thumb == 1 ? 1u : 0u)};
        armv4t::AddressSet alu_sites = {fn.entry};
        const bool ram_view = rng.below(8) == 0;

        try {
            const std::string text =
                armv4t::emit_function_body(fn, image.get(), size, base, &known, rng.below(2) ? &alu_sites : nullptr,
                                           rng.below(2) ? &hookable : nullptr, ram_view, rng.below(4) == 0);
            check_labels(text, i);
            ++emitted;
        } catch (const armv4t::EmitRefused& e) {
            if (std::strlen(e.what()) < 10) fuzz::fail(kLoop, "refusal without a reason", i);
            if (std::getenv("EMITTER_FUZZ_VERBOSE")) std::fprintf(stderr, "%s\n", e.what());
            ++refused;
        } catch (const std::invalid_argument&) {
            // RAM-view mode over code outside work RAM and cartridge.
            if (!ram_view) fuzz::fail(kLoop, "context refusal outside RAM-view mode", i);
            ++refused;
        }
    }
    std::printf("%s: %llu emitted, %llu refused\n", kLoop, static_cast<unsigned long long>(emitted),
                static_cast<unsigned long long>(refused));
    return 0;
}
