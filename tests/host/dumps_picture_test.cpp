/*
 * Writes small synthetic pictures as PNG and BMP and has an independent reader, a Python script
 * run through the shell, take them apart and compare the pixels. A test makes a picture, calls a
 * writer, then passes path, pixels and size to the checker, which answers one line per file with
 * the stored block sizes or a BMP confirmation. Other tests check exact bytes, checksums and file
 * sizes directly, and the last ones cover refused writes, directories and links in the way, and
 * replacing an existing file. Running the checker needs python3 on the path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/dumps/picture_dump.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::adler32;
using corvantel::encode_png;
using corvantel::write_bmp;
using corvantel::write_png;
using corvantel::zlib_stored_stream;
using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Reads the dumps back with Python's zlib and struct, checks every PNG chunk
// CRC, the zlib stream, the stored-block layout and the BMP header, and
// compares the pixels with the raw RGB24 bytes the test wrote beside them.
constexpr const char* kChecker = R"PY(
import struct, sys, zlib
def check(kind, path, raw_path, w, h):
  w, h = int(w), int(h)
  data = open(path, 'rb').read()
  raw = open(raw_path, 'rb').read()
  assert len(raw) == w * h * 3, 'raw size'
  if kind == 'png':
      assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
      pos, chunks = 8, []
      while pos < len(data):
          (n,) = struct.unpack('>I', data[pos:pos + 4])
          ctype = data[pos + 4:pos + 8]
          body = data[pos + 8:pos + 8 + n]
          (crc,) = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
          assert crc == zlib.crc32(ctype + body) & 0xffffffff, 'crc of %r' % ctype
          chunks.append((ctype, body))
          pos += 12 + n
      assert pos == len(data), 'trailing bytes'
      assert [c[0] for c in chunks] == [b'IHDR', b'IDAT', b'IEND'], [c[0] for c in chunks]
      assert chunks[0][1] == struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0), 'IHDR'
      assert chunks[2][1] == b'', 'IEND'
      stream = chunks[1][1]
      filtered = zlib.decompress(stream)
      assert len(filtered) == h * (1 + 3 * w), 'filtered length'
      # Walk the stored blocks by hand to report their sizes.
      p, blocks = 2, []
      while True:
          head = stream[p]
          assert head in (0, 1), 'block header %d' % head
          n, nn = struct.unpack('<HH', stream[p + 1:p + 5])
          assert n ^ nn == 0xffff, 'nlen'
          blocks.append(n)
          p += 5 + n
          if head == 1:
              break
      assert p + 4 == len(stream), 'after last block'
      assert struct.unpack('>I', stream[p:])[0] == zlib.adler32(filtered), 'adler'
      rows = b''
      for y in range(h):
          line = filtered[y * (1 + 3 * w):(y + 1) * (1 + 3 * w)]
          assert line[0] == 0, 'filter byte'
          rows += line[1:]
      assert rows == raw, 'pixels differ'
      return 'blocks=' + ','.join(map(str, blocks))
  else:
      fields = struct.unpack('<2sIHHIIiiHHIIiiII', data[:54])
      sig, size, r1, r2, off, hsz, bw, bh, planes, bpp, comp, isz, xr, yr, used, imp = fields
      row = (w * 3 + 3) // 4 * 4
      assert sig == b'BM' and size == len(data) == row * h + 54, 'size %d' % size
      assert (r1, r2, off, hsz, bw, bh, planes, bpp, comp) == (0, 0, 54, 40, w, h, 1, 24, 0), fields
      assert (isz, xr, yr, used, imp) == (row * h, 2835, 2835, 0, 0), fields
      for y in range(h):
          line = data[54 + (h - 1 - y) * row:54 + (h - y) * row]
          src = raw[y * w * 3:(y + 1) * w * 3]
          want = b''.join(bytes((src[i + 2], src[i + 1], src[i])) for i in range(0, len(src), 3))
          assert line[:w * 3] == want, 'row %d' % y
          assert line[w * 3:] == b'\0' * (row - w * 3), 'padding of row %d' % y
      return 'bmp ok'

args = sys.argv[1:]
for i in range(0, len(args), 5):
  print(check(*args[i:i + 5]))
)PY";

class PictureDumpTest : public ::testing::Test {
protected:
    // Every byte differs from its neighbours so that swapped channels, rows
    // or an off-by-one copy show up.
    static std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h) {
        // The braces make the first factor a size_t, so the whole product is computed in that type
        // and not in 32 bits.
        std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
        // Neighbours differ by 7, or by 8 where i / 97 steps up: byte 96 is 672 mod 256 = 160 and
        // byte 97 is 680 mod 256 = 168. The slow second term also keeps the pattern from repeating
        // every 256 bytes.
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 97);
        return rgb;
    }

    struct Job {
        const char* kind;
        std::string path;
        // Not owned: the pixel vector has to stay alive, and at the same address, until check_all
        // has written it out.
        const std::vector<std::uint8_t>* rgb;
        std::uint32_t w, h;
    };

    // Runs the checker once over all jobs; returns its output lines and fails
    // the test when any check fails.
    std::vector<std::string> check_all(const std::vector<Job>& jobs) {
        const std::string script = dir_ / "check.py";
        const std::string log = dir_ / "check.log";
        write_text(script, kChecker);
        std::string cmd = "python3 '" + script + "'";
        for (const Job& job : jobs) {
            const std::string raw = job.path + ".raw";
            write_text(raw, std::string(job.rgb->begin(), job.rgb->end()));
            // Five arguments per job, in the order that the script's loop takes them in steps of
            // five. The single quotes protect spaces, but a path with a quote in it would break
            // the command.
            cmd += std::string(" ") + job.kind + " '" + job.path + "' '" + raw + "' " + std::to_string(job.w) + " " +
                   std::to_string(job.h);
        }
        // Standard error is redirected after standard output, so a Python traceback lands in the
        // same log and is printed when the status check fails.
        const int status = std::system((cmd + " > '" + log + "' 2>&1").c_str());
        const std::string out = read_text(log).value_or("");
        EXPECT_EQ(status, 0) << out;
        std::vector<std::string> lines;
        std::size_t start = 0;
        // Only text that ends in a newline counts as a line, and each job prints exactly one when
        // its checks pass. A failing assert ends the script, so later jobs give no line at all.
        for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.push_back(out.substr(start, nl - start));
        }
        EXPECT_EQ(lines.size(), jobs.size()) << out;
        // Callers index the result or compare it with a list of the same length. Filling up with
        // empty strings keeps that valid after a failed run.
        lines.resize(jobs.size());
        return lines;
    }

    // Index 0 exists even when the checker failed, since check_all always returns one entry per
    // job.
    std::string check(const char* kind, const std::string& path, const std::vector<std::uint8_t>& rgb, std::uint32_t w,
                      std::uint32_t h) {
        return check_all({{kind, path, &rgb, w, h}})[0];
    }

    // A file that cannot be read gives an empty vector, so the size checks of the callers fail
    // instead of the test crashing.
    static std::vector<std::uint8_t> bytes_of(const std::string& path) {
        const std::string text = read_text(path).value_or("");
        return {text.begin(), text.end()};
    }

    ScratchDir dir_;
};

// A PNG row is one filter byte plus 720 pixel bytes, 721 in all. A stored block has a 16-bit
// length and holds at most 65,535 bytes, so 115,360 bytes leave 49,825 for the second block.
TEST_F(PictureDumpTest, ScreenSizedPngReadsBackInTwoStoredBlocks) {
    const auto rgb = picture(240, 160);
    const std::string path = dir_ / "screen.png";
    ASSERT_TRUE(write_png(path, rgb.data(), 240, 160));
    // 160 x 721 = 115,360 bytes of filtered data.
    EXPECT_EQ(check("png", path, rgb, 240, 160), "blocks=65535,49825");

    const auto file = bytes_of(path);
    // IHDR: length 13, type, 240, 160, depth 8, colour type 2, 0, 0, 0; the
    // CRC is the one zlib.crc32 gives for these 17 bytes.
    const std::vector<std::uint8_t> ihdr = {0x00, 0x00, 0x00, 0x0D, 'I',  'H',  'D',  'R',  0x00,
                                            0x00, 0x00, 0xF0, 0x00, 0x00, 0x00, 0xA0, 0x08, 0x02,
                                            0x00, 0x00, 0x00, 0xBD, 0xB9, 0x76, 0x32};
    // An assert and not an expect, because the iterators below would run past the end of a shorter
    // file.
    ASSERT_GE(file.size(), 8 + ihdr.size());
    // The 8 skips the PNG signature, so the comparison begins at the chunk's length field.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 8, file.begin() + 8 + ihdr.size()), ihdr);
    // IEND with its fixed CRC closes the file.
    const std::vector<std::uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    EXPECT_EQ(std::vector<std::uint8_t>(file.end() - 12, file.end()), iend);
}

TEST_F(PictureDumpTest, ScreenSizedBmpIsBottomUpBgrWithItsHeader) {
    const auto rgb = picture(240, 160);
    const std::string path = dir_ / "screen.bmp";
    ASSERT_TRUE(write_bmp(path, rgb.data(), 240, 160));
    // 240 pixels take 720 bytes, already a multiple of 4, so no padding is added: 54 + 720 x 160 =
    // 115,254.
    EXPECT_EQ(bytes_of(path).size(), 115254u);
    EXPECT_EQ(check("bmp", path, rgb, 240, 160), "bmp ok");
}

TEST_F(PictureDumpTest, OddWidthsPadBmpRowsAndKeepPngRowsTight) {
    struct Size {
        std::uint32_t w, h;
        // BMP rows are filled up to a multiple of 4 bytes. Widths 1, 2, 3 and 5 hold 3, 6, 9 and
        // 15 pixel bytes, which become rows of 4, 8, 12 and 16.
        std::size_t bmp_size;
    };
    // Row sizes 4, 8, 8 and 12: 54 + row x height.
    const Size sizes[] = {{1, 3, 54 + 4 * 3}, {2, 2, 54 + 8 * 2}, {3, 1, 54 + 12}, {5, 7, 54 + 16 * 7}};
    // All pictures are made before the first job is queued, since jobs keep pointers into this
    // vector and growing it later would move the elements.
    std::vector<std::vector<std::uint8_t>> pictures;
    for (const Size& s : sizes) pictures.push_back(picture(s.w, s.h));
    std::vector<Job> jobs;
    std::vector<std::string> want;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const Size& s = sizes[i];
        const std::string bmp = dir_ / ("odd" + std::to_string(s.w) + ".bmp");
        const std::string png = dir_ / ("odd" + std::to_string(s.w) + ".png");
        // write_bmp takes a signed height, unlike write_png, hence the cast.
        ASSERT_TRUE(write_bmp(bmp, pictures[i].data(), s.w, static_cast<std::int32_t>(s.h)));
        ASSERT_TRUE(write_png(png, pictures[i].data(), s.w, s.h));
        EXPECT_EQ(bytes_of(bmp).size(), s.bmp_size) << s.w;
        jobs.push_back({"bmp", bmp, &pictures[i], s.w, s.h});
        jobs.push_back({"png", png, &pictures[i], s.w, s.h});
        want.push_back("bmp ok");
        // PNG rows get a filter byte and no padding, and these sizes all fit one block. The 5 x 7
        // picture gives 7 x 16 = 112 bytes.
        want.push_back("blocks=" + std::to_string(s.h * (1 + 3 * s.w)));
    }
    // One checker run covers all eight files; want was filled in the same order as jobs, BMP
    // before PNG for each size.
    EXPECT_EQ(check_all(jobs), want);
}

// No data still needs one block marked as last, or a reader would find no end of the stream. A
// picture with rows but no width, 0 x 160, must give the same stream, so no filter bytes are
// written for its rows. Null pixels are accepted here because there is nothing to read.
TEST_F(PictureDumpTest, EmptyPictureGivesOneEmptyLastBlock) {
    const std::vector<std::uint8_t> want = {0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(zlib_stored_stream(nullptr, 0), want);
    for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 160}, {240, 0}, {0, 0}}) {
        const auto file = encode_png(nullptr, w, h);
        ASSERT_FALSE(file.empty());
        // Signature 8, IHDR 25, then the IDAT length, its type and the stream.
        ASSERT_EQ(file.size(), 8u + 25u + 12u + want.size() + 12u);
        // The length field is big-endian and starts at 8 + 25 = 33, so its lowest byte is at 36.
        // The type follows, and the stream begins at 41.
        EXPECT_EQ(file[36], want.size());
        EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 41, file.begin() + 41 + want.size()), want);
    }
    const std::string bmp = dir_ / "empty.bmp";
    ASSERT_TRUE(write_bmp(bmp, nullptr, 0, 0));
    // Just the headers, with no pixel rows after them.
    EXPECT_EQ(bytes_of(bmp).size(), 54u);
}

// Tests both sides of the block limit. Exactly 65,535 bytes must fill a single last block with no
// empty one after it, and a single byte more must open a second block of length 1.
TEST_F(PictureDumpTest, StoredBlocksSplitAtTheirLimit) {
    struct Case {
        std::uint32_t w, h;
        const char* blocks;
    };
    // 771 rows of 85 bytes = 65,535; 256 rows of 256 bytes = 65,536.
    const Case cases[] = {{28, 771, "blocks=65535"}, {85, 256, "blocks=65535,1"}};
    std::vector<std::vector<std::uint8_t>> pictures;
    for (const Case& c : cases) pictures.push_back(picture(c.w, c.h));
    std::vector<Job> jobs;
    std::vector<std::string> want;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string path = dir_ / ("split" + std::to_string(c.w) + ".png");
        ASSERT_TRUE(write_png(path, pictures[i].data(), c.w, c.h));
        jobs.push_back({"png", path, &pictures[i], c.w, c.h});
        want.push_back(c.blocks);
    }
    EXPECT_EQ(check_all(jobs), want);
}

TEST_F(PictureDumpTest, Adler32MatchesKnownValues) {
    // zlib.adler32 of b"", b"a", b"abc" and b"Wikipedia".
    EXPECT_EQ(adler32(nullptr, 0), 1u);
    // Worked by hand: the low sum starts at 1 and adds 97 to reach 98, or 0x62, and the high sum
    // adds that to 0, which gives 0x62 in both halves.
    EXPECT_EQ(adler32(reinterpret_cast<const std::uint8_t*>("a"), 1), 0x00620062u);
    EXPECT_EQ(adler32(reinterpret_cast<const std::uint8_t*>("abc"), 3), 0x024D0127u);
    EXPECT_EQ(adler32(reinterpret_cast<const std::uint8_t*>("Wikipedia"), 9), 0x11E60398u);
    // 64 KiB of 0xFF wraps both sums many times: zlib.adler32(b'\xff' * 65536).
    const std::vector<std::uint8_t> ones(65536, 0xFF);
    // For the low half, 1 + 65,536 x 255 = 16,711,681, and the remainder modulo 65,521 is 3,826,
    // or 0x0EF2.
    EXPECT_EQ(adler32(ones.data(), ones.size()), 0x77970EF2u);
}

TEST_F(PictureDumpTest, UnwritablePathsAndImpossibleSizesFail) {
    const auto rgb = picture(4, 4);
    // The parent directory does not exist and the writers do not create it, so both formats report
    // failure.
    const std::string missing = dir_ / "no-such-dir/shot";
    EXPECT_FALSE(write_png(missing + ".png", rgb.data(), 4, 4));
    EXPECT_FALSE(write_bmp(missing + ".bmp", rgb.data(), 4, 4));
    EXPECT_FALSE(quenlo_test::exists(missing + ".bmp"));
    // A directory in the file's place.
    EXPECT_FALSE(write_png(dir_.str(), rgb.data(), 4, 4));
    EXPECT_FALSE(write_bmp(dir_.str(), rgb.data(), 4, 4));
    // Negative BMP height, no pixels for a non-empty picture.
    EXPECT_FALSE(write_bmp(dir_ / "neg.bmp", rgb.data(), 4, -4));
    // The refusal must not leave a file behind under the requested name.
    EXPECT_FALSE(quenlo_test::exists(dir_ / "neg.bmp"));
    EXPECT_FALSE(write_png(dir_ / "null.png", nullptr, 4, 4));
    EXPECT_FALSE(write_bmp(dir_ / "null.bmp", nullptr, 4, 4));
}

// Both writers follow the same contract: the error names the path and the system's reason, the
// directory keeps its content, and nothing remains under the .tmp or .bak names beside it.
TEST_F(PictureDumpTest, DirectoryAsPictureIsRefusedWithItsReasonAndLeftAlone) {
    const auto rgb = picture(4, 4);
    const std::string shots = dir_ / "shots";
    std::filesystem::create_directories(shots + "/inside");
    for (const bool png : {true, false}) {
        std::string error;
        EXPECT_FALSE(png ? write_png(shots, rgb.data(), 4, 4, &error) : write_bmp(shots, rgb.data(), 4, 4, &error));
        EXPECT_EQ(error, "cannot replace " + shots + " (Is a directory)");
        EXPECT_TRUE(quenlo_test::exists(shots + "/inside"));
        EXPECT_FALSE(quenlo_test::exists(shots + ".tmp"));
        EXPECT_FALSE(quenlo_test::exists(shots + ".bak"));
    }
}

// A link is planted at the name the picture would get with .tmp added. A writer that simply opened
// that name would overwrite victim through it, so victim must keep its text and the link must
// still be a link afterwards.
TEST_F(PictureDumpTest, PictureIsReplacedWholeAndALinkAtTheTemporaryNameIsNotFollowed) {
    const std::string path = dir_ / "shot.png";
    write_text(dir_ / "victim", "victim");
    std::filesystem::create_symlink(dir_ / "victim", path + ".tmp");
    const auto old_rgb = picture(3, 2);
    ASSERT_TRUE(write_png(path, old_rgb.data(), 3, 2));
    // Taken after the first good write, as the reference for showing that a failed write leaves
    // the file byte for byte the same.
    const auto before = bytes_of(path);
    // A refused picture changes nothing: the old one stays whole.
    EXPECT_FALSE(write_png(path, nullptr, 3, 2));
    EXPECT_EQ(bytes_of(path), before);
    const auto rgb = picture(5, 4);
    ASSERT_TRUE(write_png(path, rgb.data(), 5, 4));
    EXPECT_EQ(read_text(dir_ / "victim"), "victim");
    EXPECT_TRUE(std::filesystem::is_symlink(path + ".tmp"));
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.str())) {
        (void)entry;
        ++entries;
    }
    // The three entries are victim, the link and shot.png. The count has to come before check,
    // which puts its script, log and raw pixels into the same directory.
    EXPECT_EQ(entries, 3u) << "no temporary file of its own is left";
    check("png", path, rgb, 5, 4);
}

TEST_F(PictureDumpTest, ExistingFileIsTruncated) {
    const std::string path = dir_ / "again.bmp";
    // Longer than either picture written below, so any old bytes left at the end would show up in
    // the size.
    write_text(path, std::string(100000, 'x'));
    const auto rgb = picture(2, 2);
    ASSERT_TRUE(write_bmp(path, rgb.data(), 2, 2));
    // Two pixels take 6 bytes, padded to 8, and two rows make 16.
    EXPECT_EQ(bytes_of(path).size(), 54u + 16u);
    // The format comes from the function called and not from the file's ending. The checker also
    // walks the PNG chunks to the exact end of the file, which would expose leftover bytes.
    ASSERT_TRUE(write_png(path, rgb.data(), 2, 2));
    check("png", path, rgb, 2, 2);
}

}  // namespace
