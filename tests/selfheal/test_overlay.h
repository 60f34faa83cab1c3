#pragma once
// A stand-in for the overlay source emitter in the compile and warm-load
// tests: real overlay text whose function adds one to the first int of the
// table it was given, with each export switchable.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What the stand-in emitter writes: a real overlay whose function adds one
// to the first int of the table it was given.
struct EmitterSetup {
    std::string abi_body = "return 6u;";
    bool with_abi = true;
    bool with_init = true;
    bool with_function = true;
    std::uint32_t length = 8;  // the function's bytes from the PC
    bool found = true;
    int literal_at = -1;  // image offset of a byte the text takes as a constant, as a literal pool load would
    std::vector<std::uint32_t> resume;  // the cases of a resume switch, written as the emitter does (in a comment)
};
inline EmitterSetup g_emit;

inline std::string emit_test_overlay(std::uint32_t pc, bool, const std::uint8_t* code, std::size_t, std::uint32_t,
                                     std::uint32_t* out_end) {
    if (!g_emit.found) return {};
    *out_end = pc + g_emit.length;
    char func[64];
    std::snprintf(func, sizeof func, "func_%08X", static_cast<unsigned>(pc));
    std::string s =
        "#ifdef __cplusplus\n#define OVL_EXPORT extern \"C\" __attribute__((visibility(\"default\")))\n#else\n"
        "#define OVL_EXPORT __attribute__((visibility(\"default\")))\n#endif\n"
        "static int* g_ovl = 0;\n";
    if (g_emit.with_abi) s += "OVL_EXPORT unsigned overlay_abi(void) { " + g_emit.abi_body + " }\n";
    if (g_emit.with_init) s += "OVL_EXPORT void overlay_init(const void* cb) { g_ovl = (int*)cb; }\n";
    const int step = g_emit.literal_at >= 0 ? code[g_emit.literal_at] : 1;
    if (!g_emit.resume.empty()) {
        s += "/*\n    if (g_runtime_resume_pc) {\n        switch (_resume) {\n";
        for (const std::uint32_t p : g_emit.resume) {
            char line[64];
            std::snprintf(line, sizeof line, "        case 0x%08Xu: goto L_%08X;\n", p, p);
            s += line;
        }
        s += "        default: break;\n        }\n    }\n*/\n";
    }
    if (g_emit.with_function)
        s += std::string("OVL_EXPORT void ") + func + "(void) { g_ovl[0] += " + std::to_string(step) + "; }\n";
    return s;
}
