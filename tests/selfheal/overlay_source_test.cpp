// The overlay text around the emitted body, on the assembled multi-function
// program: its fixed pieces, the per-function line and export, and no text
// for a PC where the finder has no function in that mode.
#include "selfheal/overlay/overlay_source.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "finder/finder_support.h"

namespace {

constexpr std::uint32_t kMultiBase = 0x02000000;

std::string hex8(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", static_cast<unsigned>(v));
    return b;
}

TEST(OverlaySourceTest, TextWrapsTheFoundFunctionInTheThreeExports) {
    const std::vector<std::uint8_t> bytes = quenlo::fixtures::read_fixture("finder_multi.bin");
    ASSERT_FALSE(bytes.empty());
    struct Case {
        const char* symbol;
        bool thumb;
    };
    for (const Case c : {Case{"thumb_sum", true}, Case{"arm_chain", false}, Case{"arm_leaf", false}}) {
        std::uint32_t pc = 0, size = 0;
        for (const finder_test::Symbol& s : finder_test::read_sized_symbols("finder_multi"))
            if (s.name == c.symbol) pc = s.address, size = s.size;
        ASSERT_NE(pc, 0u) << c.symbol;
        std::uint32_t end = 0;
        const std::string text =
            emit_selfheal_overlay_source(pc, c.thumb, bytes.data(), bytes.size(), kMultiBase, &end);
        ASSERT_FALSE(text.empty()) << c.symbol;
        EXPECT_EQ(end, pc + size) << c.symbol;
        const std::string head = "// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.\n// function 0x" +
                                 hex8(pc) + " mode=" + (c.thumb ? "thumb" : "arm") + " end=0x" + hex8(end) +
                                 "\n#include \"overlay_runtime_arm.h\"\n\n#ifdef _WIN32\n";
        EXPECT_EQ(text.rfind(head, 0), 0u) << text.substr(0, 200);
        const std::string exports =
            "#define OVL_EXPORT OVL_DLLEXPORT\n#endif\n\nconst GbaOverlayCallbacks* g_ovl = 0;\n"
            "OVL_EXPORT uint32_t overlay_abi(void) { return 6u; }\n"
            "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }\n\n"
            "OVL_EXPORT void func_" +
            hex8(pc) + "(void) {\n";
        EXPECT_NE(text.find(exports), std::string::npos) << c.symbol;
        EXPECT_EQ(text.substr(text.size() - 2), "}\n");
    }
}

TEST(OverlaySourceTest, NoFunctionAtThePcGivesNoText) {
    const std::vector<std::uint8_t> bytes = quenlo::fixtures::read_fixture("finder_multi.bin");
    std::uint32_t pc = 0;
    for (const finder_test::Symbol& s : finder_test::read_sized_symbols("finder_multi"))
        if (s.name == "thumb_sum") pc = s.address;
    ASSERT_NE(pc, 0u);
    struct Case {
        std::uint32_t pc;
        bool thumb;
    };
    const Case cases[] = {
        {pc + 2, false},  // no ARM instruction starts there
        {pc + 1, true},
        {kMultiBase + static_cast<std::uint32_t>(bytes.size()) + 0x100, true},  // past the image
        {kMultiBase - 0x100, false},                                            // before it
    };
    for (const Case& c : cases) {
        std::uint32_t end = 0xDEAD;
        EXPECT_EQ(emit_selfheal_overlay_source(c.pc, c.thumb, bytes.data(), bytes.size(), kMultiBase, &end), "")
            << std::hex << c.pc;
        EXPECT_EQ(end, 0xDEADu);
    }
}

}  // namespace
