// Every instruction form, assembled by arm-none-eabi-as, decodes into the
// record written down for it by hand.
#include <gtest/gtest.h>

#include "armv4t/decoder.h"
#include "asm_corpus.h"

namespace {

using armv4t::DecodedInsn;
using armv4t_test::AssembledCorpus;
using armv4t_test::CorpusRow;

// Assembles a whole corpus once, then walks the bytes and the rows in step, comparing the
// decoder's record for each word with the one parsed from the row's text. word_at rebuilds a word
// from little-endian bytes, and check_corpus keeps one running offset, so a row that assembles to
// an unexpected number of words puts the rows after it out of step. Both tests share this path and
// differ in corpus, state and word size.
std::uint32_t word_at(const std::vector<std::uint8_t>& text, std::size_t offset, bool thumb) {
    std::uint32_t v = text[offset] | (text[offset + 1] << 8);
    if (!thumb)
        v |=
            (static_cast<std::uint32_t>(text[offset + 2]) << 16) | (static_cast<std::uint32_t>(text[offset + 3]) << 24);
    return v;
}

void check_corpus(const std::vector<CorpusRow>& rows, bool thumb) {
    const AssembledCorpus corpus = armv4t_test::assemble_corpus(rows, thumb);
    ASSERT_EQ(corpus.error, "");
    const std::size_t size = thumb ? 2 : 4;
    std::size_t offset = 0;
    for (const CorpusRow& row : rows) {
        // The offset advances by record, not by row: a Thumb row with two records takes offsets 0
        // and 2, and the next row starts at 4.
        for (const std::string& expect : armv4t_test::split_records(row.expect)) {
            ASSERT_LE(offset + size, corpus.text.size()) << "corpus ran short at " << row.source;
            const std::uint32_t word = word_at(corpus.text, offset, thumb);
            const auto pc = static_cast<std::uint32_t>(0x08000000u + offset);
            DecodedInsn expected{};
            // These three come from the assembled word, not from the row's text, so they are
            // filled in before parsing.
            expected.address = pc;
            expected.raw = word;
            expected.thumb = thumb;
            std::string error;
            ASSERT_TRUE(armv4t_test::parse_expectation(expect, &expected, &error)) << error;
            DecodedInsn actual{};
            if (thumb) {
                armv4t::decode_thumb(&actual, word, pc);
            } else {
                armv4t::decode_arm(&actual, word, pc);
            }
            EXPECT_EQ(armv4t_test::describe_difference(expected, actual), "")
                << row.source << " (0x" << std::hex << word << ")";
            offset += size;
        }
    }
    EXPECT_EQ(offset, corpus.text.size()) << "rows and assembled words out of step";
}

TEST(DecoderCorpusTest, ArmFormsDecodeAsWrittenDown) { check_corpus(armv4t_test::arm_corpus(), false); }

TEST(DecoderCorpusTest, ThumbFormsDecodeAsWrittenDown) { check_corpus(armv4t_test::thumb_corpus(), true); }

}  // namespace
