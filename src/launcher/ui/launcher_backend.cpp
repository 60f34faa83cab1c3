/*
 * Runs the launcher's window loop on SDL2, OpenGL and Dear ImGui and returns the exit action it
 * ended with. backend_run sets up ImGui and the pictures, then passes on events, draws while
 * something is moving, and tears everything down. A drawn frame shows the launcher pages or, while
 * a launch commit is pending, a waiting box in their place. That commit lives inside backend_run
 * and is reachable through g_active_commit during the run. Pad presses are gathered as bits
 * between frames and cleared after each drawn one. The font helpers find and check files before
 * the atlas loads them.
 */
#include "launcher/ui/launcher_backend.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "launcher/emoji/emoji_text.h"
#include "launcher/emoji/flag_sheet.h"
#include "launcher/input/launcher_input.h"
#include "launcher/mods/launcher_mod_commit.h"
#include "launcher/net/moderation_list.h"
#include "launcher/platform/boot_timing.h"
#include "launcher/platform/launcher_gamepads.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/script/launcher_script.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/emoji_glyphs.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "mods/launcher_ops/launcher_mod_ops.h"
#include "platform/env/env_switch.h"
#include "platform/file_io.h"

namespace corvantel {

// The first g_launcher_gamepad_count entries are valid. Both are refreshed on drawn frames and
// stand still while a commit is pending.
LauncherGamepadInfo g_launcher_gamepads[8];
int g_launcher_gamepad_count = 0;

namespace {

// Points at a local variable of backend_run, so it must be null whenever that function is not
// running.
LauncherLaunchCommit* g_active_commit = nullptr;
// Once set, it stays set until the next backend_run.
bool g_gamepad_used = false;
// Bit n stands for controller button n.
std::uint32_t g_gamepad_presses = 0;

// How long frames go on after the last event: hover highlights, tooltip
// delays and ImGui's own fades settle within it.
constexpr std::uint32_t kRedrawAfterInputMs = 750;

// A font larger than this is no font the launcher ships.
constexpr std::uint64_t kFontFileLimit = 64u * 1024u * 1024u;

// `asset` is both the path beside the program and the key launcher_font_path looks up; a null
// `debian` means there is no system file to fall back on.
struct FontFamily {
    const char* asset;
    const char* debian;  // the file the distribution's package installs
};
// The order counts: backend_run takes entries 0 to 3 as the main, Japanese, symbol and emoji
// fonts.
constexpr FontFamily kFontFamilies[] = {
    {"assets/fonts/LatoLatin-Regular.ttf", "/usr/share/fonts/truetype/lato/Lato-Regular.ttf"},
    {"assets/fonts/NotoSansJP-Subset.ttf", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"},
    {"assets/fonts/NotoSansSymbols2-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoSansSymbols2-Regular.ttf"},
    {"assets/fonts/OpenMoji-black-glyf.ttf", nullptr},
};

bool regular_file(const std::string& path) {
    platform::ReadReport report;
    return !path.empty() && platform::check_readable_file(path, kFontFileLimit, &report) == platform::ReadStatus::ok;
}

// Font files store numbers with the high byte first. Each byte is widened before its shift, so a
// high bit in p[0] does not run into the sign of an int.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// One sfnt table directory at `offset`, every table inside the file.
bool sfnt_sound(const std::vector<std::uint8_t>& f, std::size_t offset) {
    // The directory starts with 12 bytes, which must be present before the tag and table count are
    // read.
    if (offset + 12 > f.size()) return false;
    const std::uint32_t tag = be32(&f[offset]);
    if (tag != 0x00010000u && tag != 0x4F54544Fu /*OTTO*/ && tag != 0x74727565u /*true*/) return false;
    const std::size_t tables = be16(&f[offset + 4]);
    // Each table has a 16-byte record after the header, so 10 tables need 172 bytes from `offset`
    // on.
    if (tables == 0 || offset + 12 + tables * 16 > f.size()) return false;
    bool cmap = false;
    bool head = false;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::uint8_t* r = &f[offset + 12 + i * 16];
        // Table positions count from the start of the file, also inside a collection, so `offset`
        // is not added. The 64-bit sum of two 32-bit values cannot wrap round and pass the check.
        const std::uint64_t at = be32(r + 8);
        const std::uint64_t len = be32(r + 12);
        if (at + len > f.size()) return false;
        cmap |= be32(r) == 0x636D6170u;
        head |= be32(r) == 0x68656164u;
    }
    // Both tables must be listed: without cmap no character can be matched to a glyph, and head
    // holds the units that glyph sizes are scaled by.
    return cmap && head;
}

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Gamepad navigation starts with the first pad button pressed, found as an
// edge of the buttons of every open pad (this ImGui reads pads itself).
void watch_gamepad_buttons() {
    // Holds each slot's buttons from the previous call. An empty slot stores 0, so a button
    // already held when a pad appears counts as a new press.
    static std::uint32_t last[kLauncherGamepadSlots];
    for (int i = 0; i < kLauncherGamepadSlots; ++i) {
        SDL_GameController* c = g_launcher_gamepad_slots[i].controller;
        std::uint32_t now = 0;
        if (c != nullptr) {
            for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 32; ++b) {
                if (SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b)) != 0) now |= 1u << b;
            }
        }
        // Bits set now but not before are new presses: going from 01 to 11 leaves 10. A button
        // that is merely held gives nothing.
        if ((now & ~last[i]) != 0) g_gamepad_used = true;
        last[i] = now;
    }
}

}  // namespace

// Turns mouse positions from window units into the units the pages are laid out in. Scale 1 needs
// no work, and zero or less is ignored, which also avoids a division by zero. Other event types
// pass unchanged.
void launcher_scale_mouse_event(SDL_Event& e, float s) {
    if (s == 1.0f || s <= 0.0f) return;
    if (e.type == SDL_MOUSEMOTION) {
        // The fields are whole numbers, so fractions are cut towards zero: at scale 1.25, x = 101
        // becomes 80, and a relative step of 1 becomes 0.
        e.motion.x = static_cast<Sint32>(e.motion.x / s);
        e.motion.y = static_cast<Sint32>(e.motion.y / s);
        e.motion.xrel = static_cast<Sint32>(e.motion.xrel / s);
        e.motion.yrel = static_cast<Sint32>(e.motion.yrel / s);
    } else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) {
        e.button.x = static_cast<Sint32>(e.button.x / s);
        e.button.y = static_cast<Sint32>(e.button.y / s);
    }
}

namespace {

// Stands in for launcher_frame while a commit is pending, so no page can change the model's
// choices meanwhile. `closing` changes the wording only.
void draw_commit_modal(const LauncherTheme& theme, const LauncherLaunchCommit& commit, bool closing) {
    ImGuiViewport* vp = ImGui::GetMainViewport();
    draw_launcher_backdrop(vp->Pos, vp->Size);
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(420, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, vec(theme.bg));
    // The part after ## belongs to the window's id and is not displayed.
    ImGui::Begin("Preparing game##launch_commit", nullptr,
                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::TextUnformatted(ui_text("Preparing your game..."));
    indeterminate_bar(ImVec2(-1, 12));
    ImGui::TextWrapped("%s", ui_text(closing ? "Closing when preparation finishes."
                                             : "Checking and preparing your selected content. Please wait."));
    ImGui::End();
    ImGui::PopStyleColor();
    (void)commit;
}

}  // namespace

// Null outside backend_run, so callers have to test it.
LauncherLaunchCommit* launcher_active_commit() { return g_active_commit; }
bool launcher_gamepad_used() { return g_gamepad_used; }

// The range check keeps the shift defined; buttons outside 0 to 31 are dropped.
void launcher_note_gamepad_press(int button) {
    if (button >= 0 && button < 32) g_gamepad_presses |= 1u << button;
}
// True from the press until the end of the next drawn frame.
bool launcher_gamepad_pressed(int button) {
    return button >= 0 && button < 32 && (g_gamepad_presses & (1u << button)) != 0;
}
void launcher_gamepad_presses_clear() { g_gamepad_presses = 0; }

// Follows the rule of launcher_scale_mouse_event for a float: at scale 1.5, 100 becomes 66 and -10
// becomes -6.
float launcher_to_logical(float v, float s) {
    if (s == 1.0f || s <= 0.0f) return v;
    return std::trunc(v / s);
}

// Absolute paths come back with forward slashes and are otherwise unchanged; relative ones are put
// behind the program's directory. Null counts as empty, and an empty path gives the directory
// itself, which backend_run uses for the moderation list.
std::string resolve_asset_path(const char* path) {
    std::string p = path != nullptr ? path : "";
    for (char& c : p) {
        if (c == '\\') c = '/';
    }
    // A drive letter counts as absolute only with a slash after the colon, so "C:/x" is kept while
    // "C:x" is treated as relative.
    const bool drive =
        p.size() > 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':' && p[2] == '/';
    if (!p.empty() && (p[0] == '/' || drive)) return p;
    std::string base;
    // SDL may return null, which leaves the path relative to the working directory. The string
    // belongs to the caller and must go back through SDL_free.
    if (char* b = SDL_GetBasePath()) {
        base = b;
        SDL_free(b);
    }
    for (char& c : base) {
        if (c == '\\') c = '/';
    }
    if (!base.empty() && !p.empty() && base.back() != '/') base += '/';
    return base + p;
}

// Looks beside the program first, then at the distribution's copy of the same family. An empty
// result means neither could be read, and build_fonts_and_style then does without that font.
std::string launcher_font_path(const char* asset_name) {
    const std::string beside = resolve_asset_path(asset_name);
    if (regular_file(beside)) return beside;
    for (const FontFamily& f : kFontFamilies) {
        if (std::strcmp(f.asset, asset_name) == 0 && f.debian != nullptr && regular_file(f.debian)) return f.debian;
    }
    return {};
}

// stb_truetype does not compare a font's offsets with the file size, so a damaged file has to be
// turned away before the atlas gets it. This checks the directory and table bounds, not the glyph
// data.
bool launcher_font_file_sound(const std::string& path) {
    std::vector<std::uint8_t> f;
    if (platform::read_file(path, f, kFontFileLimit) != platform::ReadStatus::ok || f.size() < 12) return false;
    if (be32(f.data()) == 0x74746366u /*ttcf*/) {
        // A collection: its first font is the one used.
        if (f.size() < 16 || be32(&f[8]) == 0) return false;
        return sfnt_sound(f, be32(&f[12]));
    }
    return sfnt_sound(f, 0);
}

// Rebuilds the whole atlas and the style, and returns whether the main font file is the one in
// use. It needs a current ImGui context and must run outside a frame, because ImGui locks the
// atlas between NewFrame and Render.
bool build_fonts_and_style(const LauncherTheme& theme, float ui_scale, const char* main_font, const char* jp_font,
                           const char* symbols_font, const char* /*emoji_font*/) {
    const float scale = ui_scale > 0 ? ui_scale : 1.0f;
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    atlas->Clear();
    // Glyphs are drawn into the atlas at the real pixel size, and FontGlobalScale below shrinks
    // them back for layout. A 16-unit font at scale 2 is rasterised at 32 and shown at half size,
    // so it is sharp without the layout growing.
    const float px = theme.font_size * scale;
    // Pairs of first and last character, ended by a zero. The atlas keeps the pointer and reads
    // the ranges in Build, so they must outlive this call; hence static.
    static const ImWchar kMainRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0};
    static const ImWchar kSymbolRanges[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                            0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
    ImFontConfig cfg;
    cfg.OversampleH = 2;
    cfg.OversampleV = 2;
    ImFont* font = nullptr;
    bool main_ok = false;
    if (main_font != nullptr && main_font[0] != '\0' && launcher_font_file_sound(main_font)) {
        font = atlas->AddFontFromFileTTF(main_font, px, &cfg, kMainRanges);
        main_ok = font != nullptr;
    }
    // ImGui's built-in font steps in when the main file is missing, damaged or refused, so `font`
    // is set for the emoji step.
    if (font == nullptr) {
        ImFontConfig d;
        d.SizePixels = px;
        font = atlas->AddFontDefault(&d);
    }
    // Adds a file's glyphs to the font added last, and only if that is the main file. ImGui keeps
    // a glyph that is already there, so the order of the calls decides which font supplies a
    // shared character.
    auto merge = [&](const char* path, const ImWchar* ranges, bool snap) {
        if (!main_ok || path == nullptr || path[0] == '\0' || !launcher_font_file_sound(path)) return;
        ImFontConfig m;
        m.MergeMode = true;
        m.OversampleH = 2;
        m.OversampleV = 2;
        m.PixelSnapH = snap;
        atlas->AddFontFromFileTTF(path, px, &m, ranges);
    };
    merge(jp_font, atlas->GetGlyphRangesJapanese(), false);
    merge(symbols_font, kSymbolRanges, true);
    // The emoji font's ranges lie above U+FFFF, which 16-bit characters
    // cannot name; colour emoji come from the glyph cache instead.
    emoji_glyphs_register(atlas, font, static_cast<int>(std::lround(theme.font_size * scale)), px);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    if (!atlas->Build()) {
        // A font the rasteriser refused: start again with ImGui's own.
        atlas->Clear();
        ImFontConfig d;
        d.SizePixels = px;
        font = atlas->AddFontDefault(&d);
        // Clear dropped everything registered with the atlas, and `font` is a new object, so the
        // emoji must be registered again before the second Build.
        emoji_glyphs_register(atlas, font, static_cast<int>(std::lround(theme.font_size * scale)), px);
        atlas->Build();
        main_ok = false;
    }
    // The order matters from here: the pixels must exist before the emoji are copied in, and the
    // copy must be done before the texture is uploaded.
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    emoji_glyphs_copy(atlas);
    emoji_log_backend_once();
    io.FontGlobalScale = 1.0f / scale;
    // This is null until the OpenGL back end has been initialised. After that, the old font
    // texture no longer fits the new atlas and is replaced.
    if (io.BackendRendererUserData != nullptr) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    launcher_theme_apply_style(theme, &ImGui::GetStyle());
    return main_ok;
}

// Blocks until the launcher is done and returns model->exit_action. The action is 1 after a commit
// that was to launch, or when the window is closed during a game, and 2 when it is closed
// otherwise; the pages can set it too.
int backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme& theme) {
    LauncherLaunchCommit commit;
    g_active_commit = &commit;
    launcher_boot_mark("vui:backend_run:begin");
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Keeps ImGui from writing a window layout file.
    io.IniFilename = nullptr;
    g_gamepad_used = false;
    g_gamepad_presses = 0;
    const char* nav = runtime_env::text("ZUB_NAV_ALWAYS");
    const bool nav_always = nav != nullptr && nav[0] == '1';
    launcher_set_active_theme(&theme);
    ImGui_ImplSDL2_InitForOpenGL(platform->window, platform->gl);
    ImGui_ImplOpenGL3_Init("#version 330");
    launcher_boot_mark("vui:imgui_gl_ready");
    launcher_pictures_load(model, nullptr);
    if (flag_sheet_load(resolve_asset_path("assets/img/flags.png").c_str()) == 0) {
        std::fprintf(stderr, "[vui] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
    }
    launcher_boot_mark("vui:textures_loaded");
    // Looked up once and reused for each later rebuild. The strings stay alive for the whole loop,
    // so passing c_str() is sound.
    const std::string fonts[4] = {
        launcher_font_path(kFontFamilies[0].asset), launcher_font_path(kFontFamilies[1].asset),
        launcher_font_path(kFontFamilies[2].asset), launcher_font_path(kFontFamilies[3].asset)};
    launcher_script_load();
    moderation_list_load(resolve_asset_path("").c_str());
    // A value above zero ends the run after that many passes of the loop; otherwise there is no
    // limit.
    const long long smoke =
        static_cast<long long>(runtime_env::parse_leading_integer(runtime_env::text("ZUB_SMOKE_FRAMES")));

    bool quit = false;
    // Remembers a wish to close that arrives during a commit, so the job can finish first.
    bool close_when_done = false;
    long long frames = 0;
    // No real scale is negative, so the first drawn frame is sure to build the fonts.
    float built_scale = -1;
    bool fonts_marked = false;
    bool swapped = false;
    std::uint32_t last_input = SDL_GetTicks();
    for (;;) {
        // A pending commit holds back both ways out, because leaving would tear down the state
        // around a running job.
        if (!commit.pending && (model->exit_action != 0 || quit)) break;
        if (commit.pending && launcher_mod_commit_collect(commit)) {
            commit.pending = false;
            // A wish to close wins over the commit's result: the game is not launched and no error
            // is shown.
            if (close_when_done || quit) {
                quit = true;
                break;
            }
            if (!commit.job.succeeded) {
                // A failed commit keeps the launcher open and takes the user to the mods page with
                // the reason.
                launcher_copy_text(model->error_text, sizeof model->error_text, commit.job.error);
                launcher_view_set(model, kLauncherViewMods);
            } else {
                model->error_text[0] = '\0';
                if (commit.launch_after_commit) {
                    model->exit_action = 1;
                    break;
                }
            }
            if (quit || model->exit_action != 0) break;
        }
        // With a limit of 3, the fourth pass ends the run, after three full ones. A pending commit
        // is still waited for.
        if (smoke > 0 && ++frames > smoke) {
            if (!commit.pending) {
                quit = true;
                break;
            }
            close_when_done = true;
        }

        SDL_Event e;
        // Waits up to 16 ms, so an idle loop sleeps between checks yet still notices a finished
        // job soon. The inner loop then drains the other queued events.
        bool have = SDL_WaitEventTimeout(&e, 16) != 0;
        if (have) last_input = SDL_GetTicks();
        while (have) {
            // Scaled first, so that the capture and ImGui see the same coordinates.
            launcher_scale_mouse_event(e, platform->pixel_scale);
            const bool closing =
                e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE &&
                                       e.window.windowID == SDL_GetWindowID(platform->window));
            if (closing) {
                if (commit.pending) close_when_done = true;
                else quit = true;
            }
            // A listening capture takes its input before ImGui sees it.
            const bool captured =
                !commit.pending && launcher_capture_listening(model) && launcher_capture_event(model, e);
            // A captured press is kept from ImGui and from the press bits, so the button being
            // bound does not also work the page.
            if (!captured) {
                if ((e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_JOYBUTTONDOWN) && !commit.pending)
                    g_gamepad_used = true;
                if (e.type == SDL_CONTROLLERBUTTONDOWN && !commit.pending) launcher_note_gamepad_press(e.cbutton.button);
                ImGui_ImplSDL2_ProcessEvent(&e);
            }
            have = SDL_PollEvent(&e) != 0;
        }

        // A launcher nobody touches is not drawn again: llvmpipe and small
        // machines would spend a core on identical frames. Anything that
        // moves (a job, a commit, a script, the smoke count, new glyphs, the
        // first frames after input) keeps the frames coming.
        const bool moving = commit.pending || model->job_running != 0 || launcher_script_state().active || smoke > 0 ||
                            launcher_fonts_dirty() || !swapped || SDL_GetTicks() - last_input < kRedrawAfterInputMs;
        // No ImGui frame has begun yet, so skipping here leaves nothing to close.
        if (!moving) continue;

        platform_update_scale(platform);
        // Done before NewFrame, while the atlas is unlocked. The scale was refreshed just above,
        // so a window that moved to another display gets matching fonts in this frame.
        if (platform->ui_scale != built_scale || launcher_fonts_dirty()) {
            build_fonts_and_style(theme, platform->ui_scale, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str(),
                                  fonts[3].c_str());
            built_scale = platform->ui_scale;
            if (!fonts_marked) {
                launcher_boot_mark("vui:fonts_built");
                fonts_marked = true;
            }
        }
        if (!commit.pending) {
            g_launcher_gamepad_count = launcher_gamepads_scan(g_launcher_gamepads, 8, model->gyro_offered);
            watch_gamepad_buttons();
        }

        ImGui_ImplOpenGL3_NewFrame();
        // Set before the SDL back end's NewFrame, which reads the pads only when this flag is on.
        // It is off while a capture listens, so the press being bound does not move the focus.
        if (!commit.pending && g_gamepad_used && !launcher_capture_listening(model))
            io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
        else io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
        ImGui_ImplSDL2_NewFrame();
        if (platform->window != nullptr && platform->width > 0 && platform->height > 0) {
            if ((SDL_GetWindowFlags(platform->window) & SDL_WINDOW_MINIMIZED) != 0) {
                // A display size of zero makes ImGui draw nothing while the window is minimised.
                io.DisplaySize = ImVec2(0, 0);
            } else {
                // Replaces the size the SDL back end has just written with the platform's own.
                // Width 1280 with a drawable width of 1920 gives a framebuffer scale of 1.5.
                io.DisplaySize = ImVec2(static_cast<float>(platform->width), static_cast<float>(platform->height));
                const float fx = platform->drawable_width > 0
                                     ? static_cast<float>(platform->drawable_width) / platform->width
                                     : platform->ui_scale;
                const float fy = platform->drawable_height > 0
                                     ? static_cast<float>(platform->drawable_height) / platform->height
                                     : platform->ui_scale;
                io.DisplayFramebufferScale = ImVec2(fx, fy);
                // The back end reports the mouse in window units.
                if (io.MousePos.x > -FLT_MAX / 2) {
                    // ImGui marks an absent mouse with -FLT_MAX, and that marker must not be
                    // divided.
                    io.MousePos = ImVec2(launcher_to_logical(io.MousePos.x, platform->pixel_scale),
                                         launcher_to_logical(io.MousePos.y, platform->pixel_scale));
                }
            }
        }
        ImGui::NewFrame();
        // Comes after NewFrame, which can hide the highlight again.
        if (nav_always) GImGui->NavDisableHighlight = false;
        if (!commit.pending) launcher_frame(model, theme, platform->width);
        else draw_commit_modal(theme, commit, close_when_done);
        // Cleared after the pages have run, so one press is seen by one frame.
        launcher_gamepad_presses_clear();
        ImGui::Render();
        // The job starts only when the frame is complete and its draw data is ready.
        if (commit.job.start_requested) {
            if (quit) close_when_done = true;
            commit.job.start();
        }
        // The viewport is in real pixels, unlike DisplaySize.
        glViewport(0, 0, platform->drawable_width, platform->drawable_height);
        glClearColor(theme.bg.r, theme.bg.g, theme.bg.b, theme.bg.a);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (commit.pending) {
            // During a commit the script gets no model. In both branches a nonzero result asks to
            // close, and a pending commit again delays it.
            if (launcher_script_tick_bare(platform) != 0) close_when_done = true;
        } else if (launcher_script_tick(platform, model) != 0) {
            quit = true;
        }
        platform_swap(platform);
        if (!swapped) {
            launcher_boot_mark("vui:first_swap");
            swapped = true;
        }
    }

    launcher_boot_mark("vui:action_requested");
    launcher_gamepads_close_all();
    launcher_boot_mark("vui:input_closed");
    // Pictures and the renderer are released while the ImGui context still exists, and the context
    // goes last.
    launcher_pictures_free();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    launcher_boot_mark("vui:backend_closed");
    // The window was closed without a choice on a page. During a game the mods are committed and
    // the result is 1 even if that fails, with the reason left in error_text; otherwise it is 2.
    if (quit && model->exit_action == 0) {
        if (model->in_game != 0) {
            const ::LauncherModOps* ops = model->mod_ops;
            // The commit slot is optional and returns 0 on failure. last_error is optional too, so
            // a general text covers a missing or empty message.
            if (ops != nullptr && ops->commit != nullptr &&
                ops->commit(ops->user_data, launcher_launch_path(model)) == 0) {
                const char* err = ops->last_error != nullptr ? ops->last_error(ops->user_data) : nullptr;
                launcher_copy_text(model->error_text, sizeof model->error_text,
                                   err != nullptr && err[0] != '\0' ? err : "The mod operation failed.");
            }
            model->exit_action = 1;
        } else {
            model->exit_action = 2;
        }
    }
    const int result = model->exit_action;
    launcher_set_active_theme(nullptr);
    // Cleared before `commit` goes out of scope, so launcher_active_commit cannot hand out a
    // dangling pointer.
    g_active_commit = nullptr;
    launcher_mod_commit_finish(commit);
    return result;
}

}  // namespace corvantel
