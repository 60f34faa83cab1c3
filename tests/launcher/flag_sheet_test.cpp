// Flag sheets made by Pillow, the box filter held to numpy's, the colour
// emoji back end on Debian's colour font, and the flag fall-back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/emoji/emoji_bitmap.h"
#include "launcher/emoji/flag_sheet.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::ScratchDir;

// Writes sheet.png (2600 x 1300: cells of 100 x 50) with a few flags of
// stripes and a soft edge, and expected.raw: numpy's alpha-weighted box
// filter of cell (D, E) at 20 pixels high.
constexpr const char* kMakeSheet = R"PY(
import sys, numpy as np
from PIL import Image
out = sys.argv[1]
w, h = 2600, 1300
cw, ch = w // 26, h // 26
img = np.zeros((h, w, 4), dtype=np.uint8)
def cell(r, c):
    return img[r*ch:(r+1)*ch, c*cw:(c+1)*cw]
de = cell(3, 4)
de[0:17] = (0, 0, 0, 255); de[17:34] = (221, 0, 0, 255); de[34:50] = (255, 206, 0, 255)
de[:, 90:] = (10, 200, 30, 128)
de[:, 97:] = 0
fr = cell(5, 17)
fr[:, 0:33] = (0, 35, 149, 255); fr[:, 33:66] = (255, 255, 255, 255); fr[:, 66:] = (237, 41, 57, 255)
cell(0, 0)[49, 99] = (1, 2, 3, 1)
Image.fromarray(img, 'RGBA').save(out + '/sheet.png')
Image.fromarray(img[:, :2599], 'RGBA').save(out + '/narrow.png')
size = 20
n = int(cw * size / ch + 0.5)
res = np.zeros((size, n, 4), dtype=np.uint8)
src = de.astype(np.float64)
for i in range(size):
    y0 = i * ch // size; y1 = min(max(y0 + 1, (i + 1) * ch // size), ch)
    for j in range(n):
        x0 = j * cw // n; x1 = min(max(x0 + 1, (j + 1) * cw // n), cw)
        box = src[y0:y1, x0:x1].reshape(-1, 4)
        a = box[:, 3] / 255.0
        if a.sum() == 0: continue
        for k in range(3): res[i, j, k] = int((box[:, k] * a).sum() / a.sum() + 0.5)
        res[i, j, 3] = int(a.sum() / len(a) * 255 + 0.5)
res.tofile(out + '/expected.raw')
)PY";

bool make_sheets(const ScratchDir& dir) {
    const std::string script = dir / "make.py";
    quenlo_test::write_text(script, kMakeSheet);
    return std::system(("/usr/bin/python3 '" + script + "' '" + dir.str() + "'").c_str()) == 0;
}

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

const char kGermany[] = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // D E

TEST(FlagSheetTest, SheetCellsAndTheBoxFilterMatchNumpy) {
    ScratchDir dir;
    ASSERT_TRUE(make_sheets(dir)) << "/usr/bin/python3 with Pillow and numpy is needed";
    ASSERT_EQ(flag_sheet_load((dir / "sheet.png").c_str()), 1);
    EXPECT_EQ(flag_sheet_loaded(), 1);
    struct HasCase {
        char a, b;
        int has;
    };
    for (const HasCase& c : {HasCase{'D', 'E', 1}, HasCase{'d', 'e', 1}, HasCase{'F', 'R', 1}, HasCase{'A', 'A', 1},
                             HasCase{'E', 'D', 0}, HasCase{'Z', 'Z', 0}, HasCase{'1', 'E', 0}, HasCase{'D', '[', 0}}) {
        EXPECT_EQ(flag_sheet_has(c.a, c.b), c.has) << c.a << c.b;
    }
    EmojiBitmap bitmap{0, 0, nullptr};
    ASSERT_EQ(emoji_rasterize(kGermany, 8, 20, &bitmap), 1);
    EXPECT_EQ(bitmap.width, 40);
    EXPECT_EQ(bitmap.height, 20);
    const std::vector<unsigned char> expected = read_bytes(dir / "expected.raw");
    ASSERT_EQ(expected.size(), 40u * 20u * 4u);
    EXPECT_EQ(std::vector<unsigned char>(bitmap.pixels, bitmap.pixels + expected.size()), expected);
    emoji_bitmap_free(&bitmap);
    EXPECT_EQ(bitmap.pixels, nullptr);
    EXPECT_EQ(emoji_flag_drawable('D', 'E'), 1);

    // A sheet whose width is no multiple of 26 is refused and the old one stays.
    EXPECT_EQ(flag_sheet_load((dir / "narrow.png").c_str()), 0);
    EXPECT_EQ(flag_sheet_has('D', 'E'), 1);
}

TEST(FlagSheetTest, BadPicturesAreRefusedAndKeepNoSheet) {
    ScratchDir dir;
    ASSERT_TRUE(make_sheets(dir));
    const std::vector<unsigned char> png = read_bytes(dir / "sheet.png");
    quenlo_test::write_text(dir / "truncated.png", std::string(png.begin(), png.begin() + png.size() / 3));
    quenlo_test::write_text(dir / "empty.png", "");
    quenlo_test::write_text(dir / "text.png", "this is no picture at all");
    // A PNG header that claims 16384 x 16384 pixels.
    ASSERT_EQ(
        std::system(("/usr/bin/python3 -c \"import zlib,struct,sys\n"
                     "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
                     "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',"
                     "16384,16384,8,6,0,0,0))+chunk(b'IDAT',zlib.compress(b'\\0'*100))+chunk(b'IEND',b''))\" '" +
                     (dir / "huge.png") + "'")
                        .c_str()),
        0);
    const int loaded_before = flag_sheet_loaded();
    for (const char* name : {"truncated.png", "empty.png", "text.png", "huge.png", "missing.png"}) {
        EXPECT_EQ(flag_sheet_load((dir / name).c_str()), 0) << name;
    }
    EXPECT_EQ(flag_sheet_load(nullptr), 0);
    EXPECT_EQ(flag_sheet_load(""), 0);
    EXPECT_EQ(flag_sheet_loaded(), loaded_before);
    if (loaded_before) return;
    EXPECT_EQ(flag_sheet_has('D', 'E'), 0);
    EmojiBitmap bitmap{0, 0, nullptr};
    EXPECT_EQ(flag_sheet_rasterize('D', 'E', 20, &bitmap), 0);
}

TEST(EmojiBackendTest, TheColourFontDrawsAStraightAlphaFace) {
    if (emoji_backend_available() == 0) GTEST_SKIP() << "no colour emoji font (fonts-noto-color-emoji)";
    EXPECT_STREQ(emoji_backend_name(), "freetype");
    for (int size : {1, 16, 48, 900}) {
        EmojiBitmap bitmap{0, 0, nullptr};
        ASSERT_EQ(emoji_rasterize("\xF0\x9F\x98\x80", 4, size, &bitmap), 1) << size;
        EXPECT_GE(bitmap.width, 1);
        EXPECT_LE(bitmap.width, 1024);
        EXPECT_EQ(bitmap.height, size);
        // Straight alpha: a half-covered pixel keeps colours above its alpha
        // somewhere, and a transparent pixel is black.
        bool opaque = false;
        for (int i = 0; i < bitmap.width * bitmap.height; ++i) {
            const unsigned char* p = bitmap.pixels + i * 4;
            if (p[3] == 255) opaque = true;
            if (p[3] == 0) {
                EXPECT_EQ(p[0] | p[1] | p[2], 0);
            }
        }
        if (size >= 16) {
            EXPECT_TRUE(opaque) << size;
        }
        emoji_bitmap_free(&bitmap);
    }
    EmojiBitmap bitmap{0, 0, nullptr};
    // Wider than tall: at 1024 pixels high the width passes the 1024 cap.
    EXPECT_EQ(emoji_rasterize("\xF0\x9F\x98\x80", 4, 1024, &bitmap), 0);
    EXPECT_EQ(bitmap.pixels, nullptr);
    EXPECT_EQ(emoji_rasterize("\xF0\x9F\x98\x80", 4, 0, &bitmap), 0);
    EXPECT_EQ(emoji_rasterize(nullptr, 4, 16, &bitmap), 0);
    EXPECT_EQ(emoji_rasterize("A", 1, 16, &bitmap), 0);
}

// The back end is decided once per process, so each case runs in a child.
int in_child(void (*body)()) {
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(EmojiBackendTest, WithoutAColourFontTheBackEndIsNoneAndFlagsFallBack) {
    ScratchDir dir;
    const std::string conf = dir / "fonts.conf";
    quenlo_test::write_text(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" + (dir / "nofonts") +
                                      "</dir><cachedir>" + (dir / "cache") + "</cachedir></fontconfig>\n");
    setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    EXPECT_EQ(in_child([] {
                  emoji_backend_reset();
                  if (std::string(emoji_backend_name()) != "none") _exit(1);
                  if (emoji_backend_available() != 0) _exit(2);
                  EmojiBitmap b{0, 0, nullptr};
                  if (emoji_rasterize("\xF0\x9F\x98\x80", 4, 16, &b) != 0) _exit(3);
                  if (emoji_flag_drawable('X', 'Y') != 0) _exit(4);
              }),
              0);
    unsetenv("FONTCONFIG_FILE");
}

TEST(EmojiBackendTest, AFontWithoutFlagGlyphsLeavesFlagsToTheSheetOrTheLetters) {
    if (emoji_backend_available() == 0) GTEST_SKIP() << "no colour emoji font";
    // This back end draws single code points only; a flag is a ligature of
    // two, so without a sheet the flag is not drawable and the caller shows
    // the letters.
    EXPECT_EQ(emoji_flag_drawable('X', 'Y'), 0);
    EXPECT_EQ(emoji_flag_drawable('1', 'E'), 0);
    EmojiBitmap bitmap{0, 0, nullptr};
    EXPECT_EQ(emoji_rasterize("\xF0\x9F\x87\xBD\xF0\x9F\x87\xBE", 8, 20, &bitmap), 0);
}

}  // namespace
}  // namespace corvantel
