#include "selfheal/overlay/overlay_source.h"

#include <cstdio>

#include "armv4t/emitter/emit_function.h"
#include "armv4t/finder/function_finder.h"
#include "selfheal/cache/selfheal_cache.h"

std::string emit_selfheal_overlay_source(std::uint32_t pc, bool thumb, const std::uint8_t* code, std::size_t size,
                                         std::uint32_t base, std::uint32_t* out_end) {
    // No instruction of that mode starts at a misaligned address.
    if ((pc & (thumb ? 1u : 3u)) != 0) return {};
    selfheal::FunctionFinder finder(code, size, base);
    selfheal::FinderEntry seed;
    seed.pc = pc;
    seed.thumb = thumb ? 1 : 0;
    finder.add_seed(seed);
    finder.run(256);
    const armv4t::FoundFunction* found = nullptr;
    for (const armv4t::FoundFunction& f : finder.functions) {
        if (f.entry == pc && (f.thumb == 1) == thumb) {
            found = &f;
            break;
        }
    }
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
