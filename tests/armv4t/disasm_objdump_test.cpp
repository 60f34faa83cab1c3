// Our disassembly agrees with arm-none-eabi-objdump over the assembled
// corpus, the whole Thumb space and random ARM words, wherever the two
// formats say the same thing (objdump_normalize.h lists the differences).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/disasm.h"
#include "asm_corpus.h"
#include "objdump_normalize.h"

namespace {

using armv4t::DecodedInsn;
using armv4t::OpKind;
using armv4t_test::Compare;
using armv4t_test::Normalized;

// Runs rows through the assembler and objdump, decodes each word of the resulting bytes, and
// compares our text with objdump's line after normalize_objdump has brought it to our format. The
// normalized line also decides how strict the check is: skipped, mnemonic only, or the full text.
// The tests differ only in where their rows come from and in min_compared, the floor that keeps a
// run from passing because nearly everything was skipped.
void compare_with_objdump(const std::vector<armv4t_test::CorpusRow>& rows, bool thumb, std::size_t min_compared) {
    const armv4t_test::AssembledCorpus corpus = armv4t_test::assemble_corpus(rows, thumb);
    ASSERT_EQ(corpus.error, "");
    const std::uint32_t size = thumb ? 2 : 4;
    std::size_t compared = 0;
    for (std::uint32_t offset = 0; offset + size <= corpus.text.size(); offset += size) {
        std::uint32_t word = corpus.text[offset] | (corpus.text[offset + 1] << 8);
        if (!thumb)
            word |= (corpus.text[offset + 2] << 16) | (static_cast<std::uint32_t>(corpus.text[offset + 3]) << 24);
        DecodedInsn d{};
        if (thumb) {
            // The offset serves as the pc because objdump's addresses also start at 0; any other
            // base would shift the printed branch targets.
            armv4t::decode_thumb(&d, word, offset);
        } else {
            armv4t::decode_arm(&d, word, offset);
        }
        // This must come before the lookup: objdump prints a BL pair as one instruction, so the
        // second half has no line of its own.
        if (d.undefined || d.op == OpKind::BL_HI || d.op == OpKind::BL_LO) continue;
        const auto it = corpus.objdump.find(offset);
        ASSERT_NE(it, corpus.objdump.end()) << "objdump has no line at " << offset;
        const Normalized expected = armv4t_test::normalize_objdump(it->second, thumb);
        if (expected.compare == Compare::skip || armv4t_test::is_accepted_kind_difference(it->second, expected, d.op)) {
            continue;
        }
        std::string ours;
        armv4t::disassemble(ours, d);
        // Eight address digits, a space, the state letter and a space make 11 characters.
        ours = ours.substr(11);  // after "<address> <A|T> "
        if (expected.ignore_writeback_mark && !ours.empty() && ours.back() == '!') ours.pop_back();
        if (expected.compare == Compare::mnemonic_only) {
            EXPECT_EQ(ours.substr(0, ours.find(' ')), expected.text.substr(0, expected.text.find(' ')))
                << it->second.mnemonic << " " << it->second.operands;
        } else {
            EXPECT_EQ(ours, expected.text) << "objdump: " << it->second.mnemonic << " " << it->second.operands;
        }
        ++compared;
    }
    EXPECT_GE(compared, min_compared);
}

// Every Thumb halfword outside the BL range, as raw instructions.
TEST(DisasmObjdumpTest, WholeThumbSpaceAgreesWithObjdump) {
    static std::vector<std::string> lines;
    static std::vector<armv4t_test::CorpusRow> rows;
    if (rows.empty()) {
        for (std::uint32_t h = 0; h < 0xF000u; ++h) {
            char buf[32];
            std::snprintf(buf, sizeof buf, ".inst.n 0x%04x", h);
            lines.push_back(buf);
        }
        // Rows hold bare pointers into lines, so they are built only once lines has stopped
        // growing: a growing vector moves its strings, and a short string can keep its text inside
        // the moved object. Both vectors are static, and the empty check avoids adding the rows
        // twice when the test is repeated.
        for (const std::string& l : lines) rows.push_back({l.c_str(), ""});
    }
    // The range holds 61,440 halfwords, so at most 6,440 may go uncompared.
    compare_with_objdump(rows, true, 55000);
}

// Random ARM words of every class (deterministic), as raw instructions.
TEST(DisasmObjdumpTest, RandomArmWordsAgreeWithObjdump) {
    static std::vector<std::string> lines;
    static std::vector<armv4t_test::CorpusRow> rows;
    if (rows.empty()) {
        std::mt19937 rng(0x4F424A44u);
        for (int i = 0; i < 20000; ++i) {
            std::uint32_t w = rng();
            // Clears bits 27-25 and sets bits 7 and 4, leaving bits 6-5 random so that both the
            // 1001 words and the halfword forms turn up.
            if (i % 4 == 0) w = (w & ~0x0E000090u) | 0x00000090u;  // multiply/swap/halfword space
            if ((w >> 28) == 0xF) w &= 0xEFFFFFFFu;                // NV is another space to objdump
            char buf[32];
            std::snprintf(buf, sizeof buf, ".inst 0x%08x", w);
            lines.push_back(buf);
        }
        for (const std::string& l : lines) rows.push_back({l.c_str(), ""});
    }
    compare_with_objdump(rows, false, 12000);
}

TEST(DisasmObjdumpTest, ArmCorpusAgreesWithObjdump) { compare_with_objdump(armv4t_test::arm_corpus(), false, 115); }

TEST(DisasmObjdumpTest, ThumbCorpusAgreesWithObjdump) { compare_with_objdump(armv4t_test::thumb_corpus(), true, 75); }

}  // namespace
