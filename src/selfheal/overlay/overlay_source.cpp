#include "selfheal/overlay/overlay_source.h"

#include <algorithm>
#include <cstdio>

#include "armv4t/emitter/emit_function.h"
#include "armv4t/finder/function_finder.h"
#include "selfheal/cache/selfheal_cache.h"

namespace {

// The finder's run from the seed (pc, thumb), as every heal of it runs it.
void find_from(selfheal::FunctionFinder& finder, std::uint32_t pc, bool thumb) {
    selfheal::FinderEntry seed;
    seed.pc = pc;
    seed.thumb = thumb ? 1 : 0;
    finder.add_seed(seed);
    finder.run(256);
}

const armv4t::FoundFunction* found_at(const selfheal::FunctionFinder& finder, std::uint32_t pc, bool thumb) {
    for (const armv4t::FoundFunction& f : finder.functions)
        if (f.entry == pc && (f.thumb == 1) == thumb) return &f;
    return nullptr;
}

bool inside(const armv4t::FoundFunction& f, std::uint32_t a) {
    if (a >= f.entry && a < f.end) return true;
    return std::any_of(f.extra_ranges.begin(), f.extra_ranges.end(),
                       [a](const armv4t::CodeRange& r) { return a >= r.start && a < r.end; });
}

}  // namespace

std::vector<std::uint64_t> overlay_ahead_keys(std::uint32_t pc, bool thumb, const std::uint8_t* code, std::size_t size,
                                              std::uint32_t base) {
    if ((pc & (thumb ? 1u : 3u)) != 0) return {};
    selfheal::FunctionFinder finder(code, size, base);
    find_from(finder, pc, thumb);
    const armv4t::FoundFunction* seed = found_at(finder, pc, thumb);
    if (!seed) return {};
    std::vector<std::uint64_t> keys;
    for (const armv4t::FoundFunction& f : finder.functions) {
        if (&f == seed || f.absorbed || finder.is_mid_entry(f.entry, f.thumb) || inside(*seed, f.entry)) continue;
        const bool same_mode = (f.thumb == 1) == thumb;
        // Only what the seed itself names: others are offered by their own heals.
        if (same_mode && f.entry != seed->end &&
            std::find(seed->call_targets.begin(), seed->call_targets.end(), f.entry) == seed->call_targets.end())
            continue;
        keys.push_back((static_cast<std::uint64_t>(f.entry & ~1u) << 1) | (f.thumb == 1 ? 1u : 0u));
    }
    return keys;
}

std::string emit_selfheal_overlay_source(std::uint32_t pc, bool thumb, const std::uint8_t* code, std::size_t size,
                                         std::uint32_t base, std::uint32_t* out_end) {
    // No instruction of that mode starts at a misaligned address.
    if ((pc & (thumb ? 1u : 3u)) != 0) return {};
    selfheal::FunctionFinder finder(code, size, base);
    find_from(finder, pc, thumb);
    const armv4t::FoundFunction* found = found_at(finder, pc, thumb);
    if (!found) return {};
    const armv4t::KnownFunctionMap known;
    const armv4t::AddressSet no_hook_sites;
    const armv4t::KeySet hookable = {(static_cast<std::uint64_t>(pc) << 1) | (thumb ? 1u : 0u)};
    std::string body;
    try {
        body = armv4t::emit_function_body(*found, code, size, base, &known, &no_hook_sites, &hookable, false, false);
    } catch (const armv4t::EmitRefused&) {
        // Text that would not compile is no overlay: the miss stays interpreted.
        return {};
    }
    if (out_end) *out_end = found->end;

    char line[160];
    std::string text = "// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.\n";
    std::snprintf(line, sizeof line, "// function 0x%08X mode=%s end=0x%08X\n", static_cast<unsigned>(pc),
                  thumb ? "thumb" : "arm", static_cast<unsigned>(found->end));
    text += line;
    text += "#include \"overlay_runtime_arm.h\"\n\n";
    text +=
        "#ifdef _WIN32\n#define OVL_DLLEXPORT __declspec(dllexport)\n#else\n"
        "#define OVL_DLLEXPORT __attribute__((visibility(\"default\")))\n#endif\n"
        "#ifdef __cplusplus\n#define OVL_EXPORT extern \"C\" OVL_DLLEXPORT\n#else\n"
        "#define OVL_EXPORT OVL_DLLEXPORT\n#endif\n\n";
    text += "const GbaOverlayCallbacks* g_ovl = 0;\n";
    std::snprintf(line, sizeof line, "OVL_EXPORT uint32_t overlay_abi(void) { return %uu; }\n",
                  static_cast<unsigned>(selfheal::kOverlayAbi));
    text += line;
    text += "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }\n\n";
    std::snprintf(line, sizeof line, "OVL_EXPORT void func_%08X(void) {\n", static_cast<unsigned>(pc));
    text += line;
    text += body;
    text += "}\n";
    return text;
}
