// The ZIP reader and the DEFLATE decoder, held against Python's zipfile and
// zlib, and against crafted archives for every refusal rule.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "mods/archive/inflate.h"
#include "mods/archive/zip_archive.h"
#include "mods_support.h"

using namespace mods_test;

namespace {

// Holds the ZIP directory reader and the DEFLATE decoder to outside results and to hand-built
// input. Python helpers write archives and raw streams into a scratch folder, and the decoder has
// to reproduce the data files beside them. Single rules are checked with craft_zip archives, whose
// exact error text list_error returns, and with streams assembled bit by bit in BitWriter. Reading
// an archive takes two steps: read_entries lists the directory, then expand finds and unpacks one
// entry, so the archive's bytes must be kept for as long as its entries are used.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Expands one entry the way installation does.
bool expand(const std::vector<std::uint8_t>& archive, const ZipEntry& entry, std::vector<std::uint8_t>& out) {
    std::size_t at = entry.local_header_offset;
    // A local header is 30 fixed bytes, then the name and the extra field, whose little-endian
    // lengths sit at offsets 26 and 28. With a five-byte name and no extra field the data starts
    // 35 bytes in. The lengths come from this header because its extra field may differ from the
    // directory's.
    std::size_t data =
        at + 30 + (archive[at + 26] | archive[at + 27] << 8) + (archive[at + 28] | archive[at + 29] << 8);
    // Method 0 is stored data, which is copied as it is.
    if (entry.method == 0) {
        out.assign(archive.begin() + data, archive.begin() + data + entry.compressed_size);
        return true;
    }
    return inflate_entry(archive.data() + data, entry.compressed_size, entry.uncompressed_size, out);
}

// Folding success into the text "ok" lets a table row name either outcome with one string.
std::string list_error(const std::string& archive) {
    std::vector<ZipEntry> entries;
    std::string error;
    if (ZipArchive::read_entries(bytes_of(archive), entries, error)) return "ok";
    return error;
}

// The bytes are handed over whether or not the decoder succeeded, so a caller should look at the
// result before the text.
bool inflate_text(const std::string& stream, std::size_t size, std::string* out = nullptr) {
    std::vector<std::uint8_t> bytes;
    bool ok = inflate_entry(reinterpret_cast<const std::uint8_t*>(stream.data()), stream.size(),
                            static_cast<std::uint32_t>(size), bytes);
    if (out) out->assign(bytes.begin(), bytes.end());
    return ok;
}

// Bits for a hand-made stream, least significant first; Huffman codes are
// pushed with their first bit first.
class BitWriter {
public:
    // Used for plain fields: bits(6, 3) pushes 0, 1, 1.
    void bits(std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    // Used for Huffman codes: code(6, 3) pushes 1, 1, 0, the reverse of bits. Mixing the two up
    // gives a stream that decodes to something else.
    void code(std::uint32_t code, unsigned length) {
        for (unsigned i = length; i-- > 0;) bit((code >> i) & 1);
    }
    // Pads a partly filled last byte with zero bits, so ten bits come out as two bytes. It works
    // on a copy and leaves the writer as it was.
    std::string done() {
        std::string out = bytes_;
        if (count_ % 8) out.push_back(static_cast<char>(current_));
        return out;
    }

private:
    // Fills a byte from its lowest bit upwards and moves it out on the eighth bit. The byte is
    // then cleared because new bits are merged in with OR.
    void bit(unsigned b) {
        current_ |= b << (count_ % 8);
        if (++count_ % 8 == 0) {
            bytes_.push_back(static_cast<char>(current_));
            current_ = 0;
        }
    }
    std::string bytes_;
    unsigned current_ = 0;
    unsigned count_ = 0;
};

// Fixed-code literal for byte values below 144, and the end of block.
void fixed_literal(BitWriter& w, unsigned byte) { w.code(0x30 + byte, 8); }
// The end of block is symbol 256, whose fixed code is seven zero bits.
void fixed_end(BitWriter& w) { w.code(0, 7); }

}  // namespace

// The expected names and files come from the Python listing. A small second script flattens its
// JSON into lines of words, which the loop splits at spaces, so entry names and paths must not
// contain any.
TEST(ZipOracleTest, ArchivesMadeByZipfileReadBackByteForByte) {
    quenlo_test::ScratchDir dir;
    std::string listing = run_python({"zips", dir.str()});
    // Each archive's line: "archive" then pairs of entry name and expected file.
    std::string script =
        "import json,sys\nfor a in json.loads(sys.stdin.read()):\n"
        " print(a['archive'], ' '.join(e['name']+' '+e['file'] for e in a['entries']))\n";
    quenlo_test::write_text(dir / "flat.py", script);
    quenlo_test::write_text(dir / "listing.json", listing);
    auto run =
        corvantel::platform::run_program({"sh", "-c", "python3 " + (dir / "flat.py") + " < " + (dir / "listing.json")});
    ASSERT_TRUE(run.exited && run.exit_status == 0) << run.errors;
    std::istringstream lines(run.output);
    std::string line;
    int archives = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string path;
        words >> path;
        auto archive = file_bytes(path);
        std::vector<ZipEntry> entries;
        std::string error;
        ASSERT_TRUE(ZipArchive::read_entries(archive, entries, error)) << path << ": " << error;
        std::string name, expected_file;
        std::size_t i = 0;
        while (words >> name >> expected_file) {
            // Checked before the entry is read, in case the reader found too few; the comparison
            // after the loop catches too many.
            ASSERT_LT(i, entries.size()) << path;
            const ZipEntry& entry = entries[i++];
            EXPECT_EQ(entry.name, name);
            std::vector<std::uint8_t> out;
            ASSERT_TRUE(expand(archive, entry, out)) << path << " " << name;
            EXPECT_EQ(out, file_bytes(expected_file)) << path << " " << name;
            // The checksum in the directory was written by Python, so this tests the parsed field
            // as well as the expanded data.
            EXPECT_EQ(gba::crc32(out.data(), out.size()), entry.crc32) << path << " " << name;
        }
        EXPECT_EQ(i, entries.size()) << path;
        ++archives;
    }
    // An exact count keeps a short or empty listing from passing with nothing checked.
    EXPECT_EQ(archives, 14);  // stored, ten levels, many entries, large, fixed codes
}

// Each line names a pair of files, the compressed .raw and the expected .out. The decoder is given
// the exact output size and must refuse any stream that yields a different amount.
TEST(InflateOracleTest, RawStreamsFromZlibExpandToTheirData) {
    quenlo_test::ScratchDir dir;
    std::istringstream bases(run_python({"raw", dir.str()}));
    std::string base;
    int streams = 0;
    while (std::getline(bases, base)) {
        auto stream = file_bytes(base + ".raw");
        auto expected = file_bytes(base + ".out");
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(inflate_entry(stream.data(), stream.size(), static_cast<std::uint32_t>(expected.size()), out))
            << base;
        EXPECT_EQ(out, expected) << base;
        // Empty data is left out because one less than a size of 0 would wrap round to a huge
        // number.
        if (!expected.empty()) {
            // One byte short of or past the data: refused.
            EXPECT_FALSE(
                inflate_entry(stream.data(), stream.size(), static_cast<std::uint32_t>(expected.size() - 1), out))
                << base;
            EXPECT_FALSE(
                inflate_entry(stream.data(), stream.size(), static_cast<std::uint32_t>(expected.size() + 1), out))
                << base;
        }
        ++streams;
    }
    EXPECT_EQ(streams, 7 * 10 * 5);
}

// Damaged streams: whatever zlib expands we expand to the same bytes, and we
// accept nothing zlib refuses, except headers that declare more code lengths
// than RFC 1951 uses (zlib refuses them outright; here only a use of symbol
// 286, 287, 30 or 31 fails).
TEST(InflateOracleTest, DamagedStreamsGetZlibsVerdict) {
    quenlo_test::ScratchDir dir;
    std::istringstream lines(run_python({"mutate", dir.str(), "7", "6000"}));
    std::string line;
    int accepted = 0;
    int refused = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string base, why;
        std::size_t size = 0;
        int zlib_ok = 0;
        // The reason is a single word joined by underscores, so the stream operator reads it
        // whole. It is consulted only for streams zlib refused.
        words >> base >> size >> zlib_ok >> why;
        auto stream = file_bytes(base + ".raw");
        std::vector<std::uint8_t> out;
        bool ok = inflate_entry(stream.data(), stream.size(), static_cast<std::uint32_t>(size), out);
        if (zlib_ok) {
            ASSERT_TRUE(ok) << base;
            EXPECT_EQ(out, file_bytes(base + ".out")) << base;
            ++accepted;
        } else {
            if (ok) {
                EXPECT_NE(why.find("too_many_length_or_distance_symbols"), std::string::npos) << base << " " << why;
            }
            // Counts what zlib refused, including the streams accepted here under the one
            // permitted exception.
            ++refused;
        }
    }
    // These floors show that both branches had real work; without them a run with no damaged
    // streams would pass.
    EXPECT_GT(accepted, 100);
    EXPECT_GT(refused, 1000);
}

TEST(InflateTest, HandMadeStreams) {
    // Stored block "abc".
    std::string stored = std::string("\x01\x03\x00\xFC\xFF", 5) + "abc";
    // The length is 3, so its complement is 0xFFFC; the last header byte here makes it 0xFEFC.
    std::string bad_nlen = std::string("\x01\x03\x00\xFC\xFE", 5) + "abc";
    // Fixed block: 'a', then length 258 at distance 1 (symbol 285, distance code 0).
    BitWriter repeat;
    // A block opens with one bit that marks it as the last, then two bits for its type; type 1
    // uses the fixed codes.
    repeat.bits(1, 1);
    repeat.bits(1, 2);
    // The letter is 0x61, so its fixed code is 0x30 + 0x61 = 0x91.
    fixed_literal(repeat, 'a');
    repeat.code(0xC5, 8);  // 285: 280-287 are 8-bit codes from 0xC0
    repeat.code(0, 5);
    fixed_end(repeat);
    std::string repeat_stream = repeat.done();
    // Distance 2 with only one byte produced.
    BitWriter far;
    far.bits(1, 1);
    far.bits(1, 2);
    fixed_literal(far, 'a');
    far.code(1, 7);  // 257: length 3
    far.code(1, 5);  // distance 2
    fixed_end(far);
    std::string far_stream = far.done();

    // The size is the exact output promised: "abc" passes with 3 and fails with 2 or 4. The repeat
    // gives 1 + 258 = 259 bytes. The byte 0x07 sets the last-block bit and both type bits, which
    // makes type 3. The truncated stream keeps the five header bytes and one of the three data
    // bytes.
    struct Case {
        const char* what;
        std::string stream;
        std::size_t size;
        bool ok;
        std::string out;
    } cases[] = {
        {"stored", stored, 3, true, "abc"},
        {"stored, NLEN not the complement", bad_nlen, 3, false, ""},
        {"stored, one byte short of the size", stored, 4, false, ""},
        {"stored, one byte past the size", stored, 2, false, ""},
        {"garbage after the final block", stored + "garbage", 3, true, "abc"},
        {"distance 1, length 258", repeat_stream, 259, true, std::string(259, 'a')},
        {"distance past the output", far_stream, 4, false, ""},
        {"block type 3", std::string("\x07", 1), 0, false, ""},
        {"empty input", "", 0, false, ""},
        {"truncated stored block", stored.substr(0, 6), 3, false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(inflate_text(c.stream, c.size, &out), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(out, c.out) << c.what;
        }
    }
}

TEST(InflateTest, CodeTablesFollowZlibsAcceptance) {
    // A code of length n takes up 1/2^n of the code space and a length of 0 leaves the symbol out.
    // {1, 2, 3, 3} adds up to exactly 1; {1, 1, 1} exceeds it; {1, 2, 0} reaches 3/4. An
    // incomplete code is refused except for distances, where no code at all or a single one-bit
    // code is accepted.
    struct Case {
        const char* what;
        std::vector<std::uint8_t> lengths;
        HuffmanUse use;
        bool ok;
    } cases[] = {
        {"complete code", {1, 2, 3, 3}, HuffmanUse::literals, true},
        {"over-subscribed", {1, 1, 1}, HuffmanUse::any, false},
        {"length above 15", {16, 1}, HuffmanUse::any, false},
        {"no code at all", {0, 0, 0}, HuffmanUse::any, false},
        {"no distance code (literals-only block)", {0, 0, 0}, HuffmanUse::distances, true},
        {"incomplete literal code", {1, 2, 0}, HuffmanUse::literals, false},
        {"incomplete distance code", {2, 2, 2}, HuffmanUse::distances, false},
        {"incomplete code-length code", {1, 0, 2}, HuffmanUse::code_lengths, false},
        {"single one-bit distance code", {0, 1}, HuffmanUse::distances, true},
        {"single one-bit code-length code", {1}, HuffmanUse::code_lengths, false},
        {"single two-bit literal code", {2}, HuffmanUse::literals, false},
    };
    for (const Case& c : cases) {
        HuffmanTable table;
        EXPECT_EQ(inflate_build_huffman(c.lengths, table, c.use), c.ok) << c.what;
    }
    // Canonical order: shorter codes first, equal lengths by symbol value.
    HuffmanTable table;
    // The lengths add up to 5/8 + 1/4 + 2/16 = 1. Symbol 5 has the shortest code and comes first,
    // then 0 to 4, then 6 and 7. The counts are indexed by code length.
    ASSERT_TRUE(inflate_build_huffman({3, 3, 3, 3, 3, 2, 4, 4}, table));
    EXPECT_EQ(table.symbols, (std::vector<std::uint16_t>{5, 0, 1, 2, 3, 4, 6, 7}));
    EXPECT_EQ(table.counts[2], 1);
    EXPECT_EQ(table.counts[3], 5);
    EXPECT_EQ(table.counts[4], 2);
}

// Builds a dynamic block by hand. The order is fixed: block header, three table sizes, lengths of
// the code-length code, the literal and distance lengths written with that code, and finally the
// data.
TEST(InflateTest, DynamicBlockWithoutDistanceCodesHoldsLiterals) {
    // Literals 'h' and 'i' and the end of block, two bits each except 256.
    std::vector<std::uint8_t> lit(257, 0);
    lit['h'] = 2;
    lit['i'] = 2;
    lit[256] = 1;
    // Code-length code: the sixteen lengths 0-15 get four bits each, the
    // code of length n is n. Then one distance length of 0: no distance code.
    // Canonical codes: 256 -> 0, 'h' -> 10, 'i' -> 11.
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    // The sizes are stored less their minimum: 0 means 257 literal lengths, the next 0 means one
    // distance length, and 15 means 15 + 4 = 19 code-length lengths.
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(15, 4);
    // DEFLATE sends the code-length lengths in this fixed order, not by symbol value.
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Symbols 16 to 18, the repeat codes, get length 0 and are not used, so each literal length
    // has to be written out singly below.
    for (int i = 0; i < 19; ++i) w.bits(order[i] < 16 ? 4 : 0, 3);
    for (std::uint8_t len : lit) w.code(len, 4);
    w.code(0, 4);
    // The data itself: 2 is 'h', 3 is 'i', 2 is 'h' again, then the one-bit end of block.
    w.code(2, 2);
    w.code(3, 2);
    w.code(2, 2);
    w.code(0, 1);
    std::string out;
    ASSERT_TRUE(inflate_text(w.done(), 3, &out));
    EXPECT_EQ(out, "hih");
}

TEST(ZipArchiveTest, EndRecordAndDirectoryLimits) {
    std::string empty_end = craft_zip({});
    ASSERT_EQ(empty_end.size(), 22u);
    EXPECT_EQ(list_error(empty_end), "ok");
    // An end record takes at least 22 bytes, so 21 are refused as no archive at all, with a
    // different message from a longer file that holds no record.
    EXPECT_EQ(list_error(empty_end.substr(1)), "not a ZIP archive");
    // The end record may sit up to 65,557 bytes before the end (a full comment).
    std::string longest = craft_zip({}, std::string(65535, 'c'));
    EXPECT_EQ(list_error(longest), "ok");
    // One more byte puts the record 65,558 bytes from the end, just outside the range that is
    // searched.
    std::string too_far = longest + "x";
    EXPECT_EQ(list_error(too_far), "ZIP end record is missing");
    EXPECT_EQ(list_error(std::string(100, 'x')), "ZIP end record is missing");

    std::vector<CraftEntry> many;
    // 4,096 entries are the most that is accepted; the one added afterwards tips it over.
    for (int i = 0; i < 4096; ++i) many.push_back({"f" + std::to_string(i), "", 0});
    EXPECT_EQ(list_error(craft_zip(many)), "ok");
    many.push_back({"one-more", "", 0});
    EXPECT_EQ(list_error(craft_zip(many)), "ZIP central directory is invalid");

    std::string directory_outside = craft_zip({{"a", "x"}});
    // The end record closes with a four-byte directory offset and a two-byte comment length, so
    // the third byte from the end is the offset's highest. Setting it points the directory far
    // beyond this tiny archive.
    directory_outside[directory_outside.size() - 3] = 0x7F;  // top byte of the directory offset
    EXPECT_EQ(list_error(directory_outside), "ZIP central directory is invalid");
}

TEST(ZipArchiveTest, EntryRecordRefusals) {
    // This entry breaks two rules at once, so the message shows which check comes first.
    CraftEntry encrypted{"a", "x"};
    encrypted.flags = 1;
    encrypted.method = 12;
    CraftEntry bzip{"a", "x"};
    bzip.method = 12;
    struct Case {
        const char* what;
        std::string archive;
        std::string error;
    } cases[] = {
        {"encryption before method", craft_zip({encrypted}), "encrypted ZIP entries are not supported"},
        {"unknown method", craft_zip({bzip}), "ZIP compression method is not supported"},
    };
    for (const Case& c : cases) EXPECT_EQ(list_error(c.archive), c.error) << c.what;

    // A record whose name runs past the end of the archive.
    std::string zip = craft_zip({{"abc", "x"}});
    // This signature marks a directory record. The name length is the 16-bit field 28 bytes into
    // it, and 0xFFFF claims 65,535 bytes of name.
    std::size_t directory = zip.find("PK\x01\x02");
    std::string truncated = zip;
    truncated[directory + 28] = static_cast<char>(0xFF);
    truncated[directory + 29] = static_cast<char>(0xFF);
    EXPECT_EQ(list_error(truncated), "ZIP entry name is truncated");
    std::string bad_signature = zip;
    bad_signature[directory] = 'Q';
    EXPECT_EQ(list_error(bad_signature), "ZIP entry record is invalid");
}

TEST(ZipArchiveTest, UnsafeNamesAreRefused) {
    // A ".." component is refused wherever it stands, but "." and empty components are refused
    // only at the end: "a/./b" and "a//b" pass, "a/." and "a//" do not. One trailing slash marks a
    // directory and is accepted. 512 bytes is the longest name. The name with a zero byte needs
    // its explicit length, or the string would stop at the "a".
    struct Case {
        std::string name;
        bool safe;
    } cases[] = {
        {"../x", false},
        {"a/../../x", false},
        {"a/../b", false},  // no ".." component at all, even one that stays inside
        {"a/..", false},
        {"a/.", false},
        {"a/b/..", false},
        {"a//", false},  // a directory whose name ends in an empty component
        {"/x", false},
        {"\\x", false},
        {"a\\..\\x", false},
        {"C:x", false},
        {"a/b:c", false},
        {std::string("a\0b", 3), false},
        {"a\nb", false},
        {"a\x7F", false},
        {"\xC3\x28", false},      // not UTF-8
        {"\xED\xA0\x80", false},  // a UTF-16 surrogate
        {".", false},
        {"./", false},
        {std::string(513, 'n'), false},
        {std::string(512, 'n'), true},
        {"a/./b", true},
        {"./a", true},
        {"dir/", true},
        {"a//b", true},
        {"caf\xC3\xA9.txt", true},
        {"..x/y..", true},
    };
    for (const Case& c : cases) {
        std::string result = list_error(craft_zip({{c.name, ""}}));
        if (c.safe) {
            EXPECT_EQ(result, "ok") << c.name;
        } else {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(result.rfind("unsafe ZIP path: ", 0), 0u) << c.name << " -> " << result;
        }
    }
    EXPECT_EQ(list_error(craft_zip({{"../x", ""}})), "unsafe ZIP path: ../x");
    EXPECT_EQ(list_error(craft_zip({{"a\nb", ""}})), "unsafe ZIP path: a?b");  // no raw control byte in messages
    // Normalising drops "." and empty components and the trailing slash; a name that climbs out of
    // its folder comes back empty.
    EXPECT_EQ(zip_normal_name("a/./b"), "a/b");
    EXPECT_EQ(zip_normal_name("./a//b/"), "a/b");
    EXPECT_EQ(zip_normal_name("../a"), "");
}

TEST(ZipArchiveTest, ExpandedTotalLimit) {
    CraftEntry half{"a", ""};
    // This is 128 MiB, so two entries reach 256 MiB exactly and one further byte goes over. Only
    // the declared sizes are large; the entries carry no data, and the limit applies while the
    // directory is read.
    half.uncompressed_size = 0x08000000;
    half.crc = 0;
    CraftEntry other = half;
    other.name = "b";
    EXPECT_EQ(list_error(craft_zip({half, other})), "ok");  // exactly 256 MiB
    CraftEntry one{"c", ""};
    one.uncompressed_size = 1;
    EXPECT_EQ(list_error(craft_zip({half, other, one})), "expanded archive exceeds the size limit");
}

TEST(ZipArchiveTest, LoadFileBytesLimitAndMessages) {
    quenlo_test::ScratchDir dir;
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(load_file_bytes(dir / "missing.gbamod", bytes, error));
    EXPECT_EQ(error, "cannot open " + (dir / "missing.gbamod"));
    quenlo_test::write_text(dir / "empty", "");
    // An empty file loads successfully; whether it is an archive is a question for read_entries.
    EXPECT_TRUE(load_file_bytes(dir / "empty", bytes, error));
    EXPECT_TRUE(bytes.empty());
    {
        // The inner scope closes the file, so its full length is on disk before it is loaded.
        std::ofstream big(dir / "big", std::ios::binary);
        big.seekp(0x10000000);
        big.put('x');  // 256 MiB + 1, sparse
    }
    EXPECT_FALSE(load_file_bytes(dir / "big", bytes, error));
    EXPECT_EQ(error, "archive is too large");
    // The optional last argument replaces the message for an oversized file and leaves the limit
    // as it is.
    EXPECT_FALSE(load_file_bytes(dir / "big", bytes, error, "cartridge image is too large"));
    EXPECT_EQ(error, "cartridge image is too large");
}
