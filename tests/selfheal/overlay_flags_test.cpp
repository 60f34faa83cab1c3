// The condition test, the shifter and the flag setters that the overlay
// header writes out in place of table calls: a probe built against the
// header by tcc and by the gcc-compatible compiler must give, for every
// operand of the tables below, the result and CPSR the runtime's own
// helpers give. The probe gets a table whose helper entries are null, so a
// call through the table would crash instead of passing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "runtime/codegen/generated_code.h"
#include "selfheal/overlay/overlay_callbacks.h"
#include "selfheal/toolchain/overlay_toolchain.h"
#include "support/scratch_dir.h"

namespace {

const char* const kProbe = R"(#include "overlay_runtime_arm.h"
#ifdef __cplusplus
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif
const GbaOverlayCallbacks* g_ovl = 0;
PROBE_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }
PROBE_EXPORT uint32_t probe(uint32_t op, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    switch (op) {
    case 0: return arm_cond_passes(a);
    case 1: return arm_lsl_carry(a, b, (int)c);
    case 2: return arm_lsr_carry(a, b, (int)c);
    case 3: return arm_asr_carry(a, b, (int)c);
    case 4: return arm_ror_carry(a, b, (int)c);
    case 5: arm_set_nz(a); return 0;
    case 6: arm_set_nzc_logic(a, (int)b); return 0;
    case 7: arm_set_nzcv_add(a, b, c); return 0;
    case 8: arm_set_nzcv_adc(a, b, c, d); return 0;
    case 9: arm_set_nzcv_sub(a, b, c); return 0;
    case 10: arm_set_nzcv_sbc(a, b, c, d); return 0;
    }
    return 0xDEADu;
}
)";

using ProbeFn = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

struct Call {
    std::uint32_t op, a, b, c, d;
};

// The runtime's helper for the same call.
std::uint32_t runtime_helper(const Call& k) {
    switch (k.op) {
    case 0: return arm_cond_passes(k.a);
    case 1: return arm_lsl_carry(k.a, k.b, static_cast<int>(k.c));
    case 2: return arm_lsr_carry(k.a, k.b, static_cast<int>(k.c));
    case 3: return arm_asr_carry(k.a, k.b, static_cast<int>(k.c));
    case 4: return arm_ror_carry(k.a, k.b, static_cast<int>(k.c));
    case 5: arm_set_nz(k.a); return 0;
    case 6: arm_set_nzc_logic(k.a, static_cast<int>(k.b)); return 0;
    case 7: arm_set_nzcv_add(k.a, k.b, k.c); return 0;
    case 8: arm_set_nzcv_adc(k.a, k.b, k.c, k.d); return 0;
    case 9: arm_set_nzcv_sub(k.a, k.b, k.c); return 0;
    case 10: arm_set_nzcv_sbc(k.a, k.b, k.c, k.d); return 0;
    }
    return 0xDEADu;
}

std::vector<Call> calls() {
    const std::uint32_t values[] = {0u, 1u, 2u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 0x12345678u,
                                    0xF0000000u};
    const std::uint32_t amounts[] = {0u, 1u, 4u, 31u, 32u, 33u, 63u, 64u, 200u, 255u};
    std::vector<Call> out;
    for (std::uint32_t cond = 0; cond < 16; ++cond) out.push_back({0, cond, 0, 0, 0});
    out.push_back({0, 0x1E, 0, 0, 0});  // only the low nibble picks the condition
    for (std::uint32_t op = 1; op <= 4; ++op)
        for (std::uint32_t v : values)
            for (std::uint32_t n : amounts)
                for (std::uint32_t set : {0u, 1u}) out.push_back({op, v, n, set, 0});
    for (std::uint32_t v : values) {
        out.push_back({5, v, 0, 0, 0});
        for (std::uint32_t carry : {0u, 1u, 2u}) out.push_back({6, v, carry, 0, 0});
    }
    for (std::uint32_t a : values)
        for (std::uint32_t b : values) {
            out.push_back({7, a, b, a + b, 0});
            out.push_back({9, a, b, a - b, 0});
            for (std::uint32_t cin : {0u, 1u, 3u}) {
                out.push_back({8, a, b, cin, a + b + (cin & 1u)});
                out.push_back({10, a, b, cin, a - b - 1u + (cin & 1u)});
            }
        }
    return out;
}

// Every NZCV nibble, under an IRQ-mode Thumb CPSR whose low bits must stay.
std::vector<std::uint32_t> cpsr_values() {
    std::vector<std::uint32_t> out;
    for (std::uint32_t nzcv = 0; nzcv < 16; ++nzcv) out.push_back((nzcv << 28) | 0xB2u);
    return out;
}

class OverlayFlagsTest : public ::testing::TestWithParam<int> {};

TEST_P(OverlayFlagsTest, HeaderHelpersMatchTheRuntime) {
    const int backend = GetParam();
    std::string program, why;
    if (!selfheal::resolve_overlay_compiler(backend, program, why)) GTEST_SKIP() << why;
    quenlo_test::ScratchDir dir;
    const std::string source = dir / "probe.c";
    const std::string library = dir / "probe.so";
    quenlo_test::write_text(source, kProbe);
    const selfheal::CompilerRun ran = selfheal::run_compiler(
        selfheal::overlay_compile_argv(backend, program, selfheal::overlay_include_dirs(), library, source),
        dir / "probe.log");
    ASSERT_EQ(ran.exit_code, 0) << quenlo_test::read_text(dir / "probe.log").value_or(ran.start_error);
    std::unique_ptr<corvantel::platform::DynamicLibrary> lib =
        corvantel::platform::DynamicLibrary::open_private(library, why);
    ASSERT_TRUE(lib) << why;
    const auto init = reinterpret_cast<void (*)(const GbaOverlayCallbacks*)>(lib->symbol("overlay_init"));
    const auto probe = reinterpret_cast<ProbeFn>(lib->symbol("probe"));
    ASSERT_TRUE(init && probe);

    GbaOverlayCallbacks table{};
    overlay_callbacks_fill(&table);
    table.arm_cond_passes = nullptr;
    table.arm_lsl_carry = table.arm_lsr_carry = table.arm_asr_carry = table.arm_ror_carry = nullptr;
    table.arm_set_nz = nullptr;
    table.arm_set_nzc_logic = nullptr;
    table.arm_set_nzcv_add = table.arm_set_nzcv_sub = nullptr;
    table.arm_set_nzcv_adc = table.arm_set_nzcv_sbc = nullptr;
    init(&table);

    const std::uint32_t saved = g_cpu.cpsr;
    int mismatches = 0;
    for (const Call& k : calls()) {
        for (const std::uint32_t cpsr : cpsr_values()) {
            g_cpu.cpsr = cpsr;
            const std::uint32_t want = runtime_helper(k);
            const std::uint32_t want_cpsr = g_cpu.cpsr;
            g_cpu.cpsr = cpsr;
            const std::uint32_t got = probe(k.op, k.a, k.b, k.c, k.d);
            const std::uint32_t got_cpsr = g_cpu.cpsr;
            if (got != want || got_cpsr != want_cpsr) {
                if (++mismatches <= 10)
                    ADD_FAILURE() << std::hex << "op " << k.op << " (" << k.a << ", " << k.b << ", " << k.c << ", "
                                  << k.d << ") cpsr " << cpsr << ": overlay " << got << "/" << got_cpsr
                                  << ", runtime " << want << "/" << want_cpsr;
            }
        }
    }
    g_cpu.cpsr = saved;
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, OverlayFlagsTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == 1 ? "tcc" : "gcc");
                         });

}  // namespace
