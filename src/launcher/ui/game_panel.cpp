// The dashboard's left panel: the picture, the verdict on the game image,
// its facts and the buttons that choose it.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "launcher/bios/launcher_bios.h"
#include "launcher/emoji/emoji_text.h"
#include "launcher/image/launcher_image.h"
#include "launcher/platform/launcher_pickers.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "platform/env/env_switch.h"

namespace corvantel {
namespace {

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
// Draw-list calls take a packed 32-bit colour, while ImGui's text and style calls here take the
// float form from v4.
ImU32 u32(const ThemeColor& c) { return ImGui::ColorConvertFloat4ToU32(v4(c)); }

bool names_regular_file(const char* path) {
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing, so an
    // unreadable or missing path simply counts as no file.
    return path != nullptr && path[0] != '\0' && std::filesystem::is_regular_file(path, ec);
}

// Falls back to "ROM" for a null or empty noun, so callers can format the result without a test of
// their own.
const char* noun_of(const LauncherModel* m) { return (m->media_noun && m->media_noun[0]) ? m->media_noun : "ROM"; }

// Borrows its pointers from the profile and owns nothing, so it must not outlive that profile. The
// defaults mean no filter.
struct GamePatterns {
    const char* const* list = nullptr;
    int count = 0;
    const char* description = nullptr;
};

GamePatterns game_patterns(const LauncherModel* m) {
    GamePatterns p;
    // The description is taken only together with a usable list, so a filter name does not appear
    // without its patterns.
    if (m->profile != nullptr && m->profile->file_patterns != nullptr && m->profile->file_pattern_count > 0) {
        p.list = m->profile->file_patterns;
        p.count = m->profile->file_pattern_count;
        p.description = m->profile->file_filter;
    }
    return p;
}

void select_rom_callback(LauncherModel* model, LauncherPickerRequest& request) {
    // The callback keeps the raw model pointer, so the model must outlive the request. A null path
    // leaves the current selection alone.
    request.on_done = [model](const char* path) {
        if (path != nullptr) launcher_select_rom(model, path);
    };
}

void draw_cartridge(const LauncherTheme& theme, float w, float h) {
    // Keeps the card at most 0.72 as wide as it is high: h = 300 allows 216, so w = 400 gives 216
    // while w = 180 gives 180. The rest of w is split evenly to centre it.
    const float t = std::min(w, 0.72f * h);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - t) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + t, p.y + h), u32(theme.card), 6.0f);
    dl->AddRect(p, ImVec2(p.x + t, p.y + h), u32(theme.border), 6.0f, 0, 1.0f);
    const float F = 0.52f * t;
    const float G = 1.04f * F;
    const ImVec2 c(p.x + t * 0.5f, p.y + h * 0.5f);
    const ImVec2 l0(c.x - F * 0.5f, c.y - G * 0.5f);
    const ImVec2 l1(c.x + F * 0.5f, c.y + G * 0.5f);
    dl->AddRectFilled(l0, l1, u32(theme.accent_dark), 0.1f * F);
    for (int i = 0; i < 3; ++i) {
        // The three bars start at 0.2, 0.44 and 0.68 of the body width and are 0.12 wide. The last
        // ends at 0.8, which leaves equal margins of 0.2.
        const float x = l0.x + (0.2f + 0.24f * static_cast<float>(i)) * F;
        dl->AddRectFilled(ImVec2(x, l0.y - 0.05f * G), ImVec2(x + 0.12f * F, l0.y + 0.1f * G), u32(theme.accent),
                          0.03f * F);
    }
    dl->AddRectFilled(ImVec2(l0.x + 0.16f * F, l0.y + 0.3f * G), ImVec2(l1.x - 0.16f * F, l1.y - 0.16f * G),
                      u32(theme.panel), 0.04f * F);
    // Draw-list shapes do not move the layout cursor; this claims their space so the next item
    // lands below the picture.
    ImGui::Dummy(ImVec2(t, h));
}

void draw_box_art(const LauncherTheme& theme, const LauncherTexture& art, float w, float h) {
    // Fits the image into w x h with its proportions kept, first by height, then by width if that
    // is too wide. A 600 x 800 picture in 200 x 368 starts at 276 wide and ends as 200 x 266.7.
    // Width and height must be above zero, which draw_game_panel checks before calling.
    float pw = h * static_cast<float>(art.width) / static_cast<float>(art.height);
    float ph = h;
    if (pw > w) {
        pw = w;
        ph = w / static_cast<float>(art.width) * static_cast<float>(art.height);
    }
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (w - pw) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImTextureID id = reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(art.id));
    dl->AddImageRounded(id, p, ImVec2(p.x + pw, p.y + ph), ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4.0f);
    dl->AddRect(p, ImVec2(p.x + pw, p.y + ph), u32(theme.border), 4.0f, 0, 1.0f);
    ImGui::Dummy(ImVec2(pw, ph));
}

}  // namespace

void make_game_picker_request(LauncherPickerRequest& out, LauncherModel* model, const char* title,
                              const char* const* patterns, int count, const char* description, bool in_setup_wizard) {
    // Resets the whole request, including on_done, so the callback has to be attached after this
    // function and not before. A null model is accepted and just gives no ROM path.
    out = LauncherPickerRequest{};
    out.kind = PickerKind::open_file;
    out.title = (title && title[0]) ? title : "Select game file";
    if (patterns != nullptr) {
        for (int i = 0; i < count; ++i) {
            if (patterns[i] != nullptr) out.patterns.emplace_back(patterns[i]);
        }
    }
    out.description = description ? description : "";
    const char* rom = model ? launcher_rom_path(model) : nullptr;
    const char* hint = runtime_env::text("QUENLO_DISC_HINT");
    // The picker starts at the current game file if it exists, otherwise at the file named by the
    // environment variable. If neither is a regular file, default_path keeps its initial value.
    if (names_regular_file(rom)) out.default_path = rom;
    else if (names_regular_file(hint)) out.default_path = hint;
    out.in_setup_wizard = in_setup_wizard;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* description, bool in_setup_wizard) {
    LauncherPickerRequest request;
    make_game_picker_request(request, model, title, patterns, count, description, in_setup_wizard);
    select_rom_callback(model, request);
    run_picker_request(model, request);
}

void request_game_file(LauncherModel* model) {
    if (model == nullptr) return;
    char title[64];
    // Cuts a long noun to fit the buffer, always with a terminating NUL.
    std::snprintf(title, sizeof title, "Select %s", noun_of(model));
    const GamePatterns p = game_patterns(model);
    request_rom_picker(model, title, p.list, p.count, p.description, false);
}

void game_panel_entry(LauncherModel* model, const LauncherTheme& theme) {
    draw_game_panel(model, theme, game_panel_alone);
}

void draw_game_panel(LauncherModel* model, const LauncherTheme& theme, bool alone) {
    // The choice made here decides which end call is needed, so it is captured in end_child. The
    // child must be ended even when it is not visible or the model is null, which is why that test
    // comes after the begin.
    const bool visible =
        alone ? ImGui::BeginChild("game", ImVec2(0, 0), true) : begin_child_auto_height("game", ImVec2(0, 0), true);
    auto end_child = [alone] {
        if (alone) ImGui::EndChild();
        else end_child_auto_height();
    };
    if (!visible || model == nullptr) {
        end_child();
        return;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const float w = ImGui::GetContentRegionAvail().x;
    const bool disc = model->profile != nullptr && model->profile->disc_based;
    const bool no_desktop = desktop_picker_failed || !launcher_native_picker_available();
    const bool bios_note = model->bios_noun != nullptr && launcher_bios_missing(model);

    // Estimates the height of everything below the picture. Each optional row adds its share under
    // the condition that draws it further down, so a changed row or condition needs the same
    // change here.
    float reserve = disc ? 318.0f : 198.0f;
    if (launcher_disc_count(model) > 1) reserve += 62;
    if (model->has_battery_save) reserve += 96;
    if ((model->password_text_file != nullptr && model->password_text_file[0] != '\0') ||
        (model->password_save_file != nullptr && model->password_save_file[0] != '\0'))
        reserve += 96;
    if (bios_note) reserve += 110;
    if (no_desktop) reserve += 84;
    if (model->error_text[0] != '\0') {
        reserve += ImGui::CalcTextSize(model->error_text, nullptr, false, w).y + style.ItemSpacing.y;
    }
    // The picture takes what is left, at most 368. A non-disc game with a battery save reserves
    // 198 + 96 = 294, so a 600-pixel window with padding 8 leaves 600 - 16 - 294 = 290. Below 96
    // it is dropped to make room for the controls.
    const float h = std::min(368.0f, dashboard_window_height - 2.0f * style.WindowPadding.y - reserve);
    if (h >= 96.0f) {
        const LauncherTexture& art = launcher_picture(LauncherPicture::kBoxArt);
        if (art.id != 0 && art.width > 0 && art.height > 0) draw_box_art(theme, art, w, h);
        else draw_cartridge(theme, w, h);
        ImGui::Dummy(ImVec2(0, 10));
    }

    const char* noun = noun_of(model);
    if (disc) {
        draw_disc_verdict(model, theme, w);
        ImGui::Dummy(ImVec2(0, 10));
    }
    // False also when nothing is selected, so the icon and colour show a warning in that case too.
    const bool ok = model->rom.selected && launcher_rom_matches_build(model);
    char verdict[64];
    if (!disc) {
        if (model->rom.selected) std::snprintf(verdict, sizeof verdict, ok ? "%s verified" : "%s not recognized", noun);
        else std::snprintf(verdict, sizeof verdict, "No %s loaded", noun);
        // Must mirror the line drawn below: an icon counted as one font size wide, the 6-pixel gap
        // given to SameLine, then the text. The max keeps an overlong verdict from starting left
        // of the panel.
        const float line_w = ImGui::GetFontSize() + 6.0f + ImGui::CalcTextSize(verdict).x;
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (w - line_w) * 0.5f));
        draw_verdict_icon(ok, theme);
        ImGui::SameLine(0, 6);
        ImGui::TextColored(v4(ok ? theme.ok : theme.warn), "%s", verdict);
        ImGui::Dummy(ImVec2(0, 10));
    }

    if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp, ImVec2(0, 0))) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76.0f);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("File"));
        ImGui::TableSetColumnIndex(1);
        ImGui::TextUnformatted(model->rom.name);
        ImGui::EndTable();
    }
    ImGui::Dummy(ImVec2(0, 12));

    const GamePatterns patterns = game_patterns(model);
    char label[48];
    std::snprintf(label, sizeof label, "%s %s", ui_text("Browse For"), ui_text(noun));
    if (ImGui::Button(label, ImVec2(w, 34))) {
        char title[64];
        std::snprintf(title, sizeof title, "Select %s", noun);
        request_rom_picker(model, title, patterns.list, patterns.count, patterns.description, false);
    }

    // Adds a second way in when the desktop picker has failed or is unavailable. Its label differs
    // from the button above, which also keeps their ImGui ids apart.
    if (no_desktop) {
        ImGui::TextColored(v4(theme.text_dim), "%s",
                           desktop_picker_failed ? "The desktop file picker could not run."
                                                 : "No desktop file picker (zenity/kdialog) found.");
        char builtin[64];
        std::snprintf(builtin, sizeof builtin, "%s %s (built-in)", ui_text("Browse For"), ui_text(noun));
        if (ImGui::Button(builtin, ImVec2(w, 28))) {
            char title[64];
            std::snprintf(title, sizeof title, "Select %s", noun);
            LauncherPickerRequest request;
            make_game_picker_request(request, model, title, patterns.list, patterns.count, patterns.description, false);
            select_rom_callback(model, request);
            // Opens the built-in picker directly instead of going through run_picker_request, but
            // with the same request and callback, so a chosen file is handled alike.
            open_builtin_picker(model, request);
        }
    }

    if (bios_note) {
        ImGui::Dummy(ImVec2(0, 10));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w);
        ImGui::TextColored(v4(theme.warn), "%s %s", model->bios_noun, ui_text("required"));
        if (model->bios_status[0] != '\0') ImGui::TextColored(v4(theme.text_dim), "%s", model->bios_status);
        ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("Select it in Settings > System."));
        ImGui::PopTextWrapPos();
    }

    if (model->error_text[0] != '\0') {
        // A wrap position of 0 wraps at the edge of the content region, in line with the width w
        // used to measure this text for reserve.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(v4(theme.warn), "%s", model->error_text);
        ImGui::PopTextWrapPos();
    }
    // The same test that added 96 to reserve above; the two must stay in step.
    const bool password = (model->password_text_file != nullptr && model->password_text_file[0] != '\0') ||
                          (model->password_save_file != nullptr && model->password_save_file[0] != '\0');
    if (model->has_battery_save || password) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushStyleColor(ImGuiCol_Separator, v4(theme.border));
        ImGui::Separator();
        ImGui::PopStyleColor();
        ImGui::Dummy(ImVec2(0, 6));
        draw_save_row(model, theme);
    }
    end_child();
}

}  // namespace corvantel
