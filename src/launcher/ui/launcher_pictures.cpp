// The pictures of the launcher's pages: which file each one comes from, how
// it is loaded (the pad picture colour-keyed unless it carries its own
// alpha) and the process-wide slots the pages read.
#include <cstdio>
#include <string>

#include "launcher/media/launcher_media.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_backend.h"

namespace corvantel {

namespace {

// One slot per LauncherPicture value, used as the index. Static storage starts at zero, and id 0
// marks an empty slot, which the header tests before drawing.
LauncherTexture g_pictures[static_cast<int>(LauncherPicture::kCount)];
// Slots set by launcher_picture_set belong to their caller and are never freed here.
bool g_borrowed[static_cast<int>(LauncherPicture::kCount)];

constexpr int kPadKeyTolerance = 24;

bool named(const char* name) { return name != nullptr && name[0] != '\0'; }

// Joins with exactly one slash: the roots "data" and "data/" both give "data/assets/img/pad.tga".
// An empty root adds none, so the path stays relative to the working directory. With a null root,
// resolve_asset_path decides instead.
std::string picture_path(const char* root, const std::string& relative) {
    if (root == nullptr) return resolve_asset_path(relative.c_str());
    // An absolute path (a box art the launch description names) stays as it is.
    if (!relative.empty() && relative[0] == '/') return relative;
    std::string base = root;
    if (!base.empty() && base.back() != '/') base += '/';
    return base + relative;
}

// Does no range check, so callers must pass a value below kCount.
LauncherTexture& slot(LauncherPicture which) { return g_pictures[static_cast<int>(which)]; }

}  // namespace

bool launcher_tga_header_32bpp(const char* path) {
    if (path == nullptr) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    unsigned char header[18];
    const bool whole = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
    // Byte 16 of the 18-byte TGA header is the number of bits per pixel. A missing or shorter file
    // gives false, which sends the pad picture to the colour-keyed loader.
    return whole && header[16] == 32;
}

// Borrowed textures are dropped without being freed. Slots are zeroed and their flags cleared, so
// a second call has nothing left to release. launcher_texture_free is also called for empty slots.
void launcher_pictures_free() {
    for (int i = 0; i < static_cast<int>(LauncherPicture::kCount); ++i) {
        if (!g_borrowed[i]) launcher_texture_free(&g_pictures[i]);
        g_pictures[i] = LauncherTexture{0, 0, 0};
        g_borrowed[i] = false;
    }
}

// Starts by emptying all slots, so loading again does not leak the old textures. This also drops
// pictures given through launcher_picture_set, which must therefore be set after loading. With a
// null model the slots stay empty.
void launcher_pictures_load(const LauncherModel* model, const char* root) {
    launcher_pictures_free();
    if (model == nullptr) return;
    auto load = [root](LauncherPicture which, const std::string& relative) {
        launcher_texture_load(&slot(which), picture_path(root, relative).c_str());
    };
    const char* box = model->box_art;
    load(LauncherPicture::kBoxArt, named(box) ? box : "assets/img/boxart.tga");

    const ConsoleProfile* profile = model->profile;
    const std::string pad =
        picture_path(root, std::string("assets/img/") +
                               (profile != nullptr && named(profile->pad_image) ? profile->pad_image : "pad.tga"));
    if (launcher_tga_header_32bpp(pad.c_str())) launcher_texture_load(&slot(LauncherPicture::kPad), pad.c_str());
    else launcher_texture_load_keyed(&slot(LauncherPicture::kPad), pad.c_str(), kPadKeyTolerance);
    if (profile != nullptr && named(profile->pad_image_analog))
        load(LauncherPicture::kPadAnalog, std::string("assets/img/") + profile->pad_image_analog);
    if (profile != nullptr && named(profile->pad_image_digital))
        load(LauncherPicture::kPadDigital, std::string("assets/img/") + profile->pad_image_digital);

    // The console's brand picture when its profile names one, else our
    // mark; a profile that names an empty one shows none.
    const char* brand = profile != nullptr && profile->brand_image != nullptr ? profile->brand_image : "brand_mark.tga";
    if (named(brand)) load(LauncherPicture::kBrand, std::string("assets/img/") + brand);
    if (profile != nullptr && named(profile->wordmark_image))
        load(LauncherPicture::kWordmark, std::string("assets/img/") + profile->wordmark_image);

    if (launcher_pak_slot_count(model) >= 1) {
        static constexpr const char* kCarts[5] = {"cart_empty.tga", "cart_red.tga", "cart_blue.tga", "cart_yellow.tga",
                                                  "cart_green.tga"};
        for (int i = 0; i < 5; ++i) {
            // Relies on the five cart values following each other from kCartEmpty in the order of
            // kCarts: i = 2 loads "cart_blue.tga" into kCartEmpty + 2.
            load(static_cast<LauncherPicture>(static_cast<int>(LauncherPicture::kCartEmpty) + i),
                 std::string("assets/img/") + kCarts[i]);
        }
        load(LauncherPicture::kTpakEmpty, "assets/img/tpak_empty.tga");
    }
    load(LauncherPicture::kVerdictOk, "assets/img/verdict_ok.tga");
    load(LauncherPicture::kVerdictWarn, "assets/img/verdict_warn.tga");
    load(LauncherPicture::kVerdictBad, "assets/img/verdict_bad.tga");
    load(LauncherPicture::kVerdictNone, "assets/img/verdict_none.tga");
    load(LauncherPicture::kMemcard, "assets/img/memcard.tga");
}

// Frees the old texture if it was loaded here, then marks the slot as borrowed. The caller keeps
// ownership and must keep the texture alive while the slot refers to it. A value out of range is
// ignored.
void launcher_picture_set(LauncherPicture which, const LauncherTexture& texture) {
    const int i = static_cast<int>(which);
    if (i < 0 || i >= static_cast<int>(LauncherPicture::kCount)) return;
    if (!g_borrowed[i]) launcher_texture_free(&g_pictures[i]);
    g_pictures[i] = texture;
    g_borrowed[i] = true;
}

// Returns a reference to the slot itself, so a reference kept across a reload shows the new
// contents. A value out of range gets a shared empty texture with id 0.
const LauncherTexture& launcher_picture(LauncherPicture which) {
    static const LauncherTexture kNone{0, 0, 0};
    const int i = static_cast<int>(which);
    return i >= 0 && i < static_cast<int>(LauncherPicture::kCount) ? g_pictures[i] : kNone;
}

}  // namespace corvantel
