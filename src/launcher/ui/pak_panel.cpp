// Controller paks of consoles that plug one into the pad: the kind combo,
// one card per slot, the dashboard's "tpak" panel and the Transfer Pak body
// (a Game Boy cartridge and its battery save).
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/emoji/emoji_text.h"
#include "launcher/media/launcher_media.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"

namespace corvantel {

// Draws the pak in each controller slot from one table that maps a kind to its label and to the
// function drawing its body. A kind without a body, or one not in the table, gets no card in the
// dashboard panel. The panel gathers the slots that have a body, lays them out in columns and lets
// each card call its body through the table. Bodies read paths and cartridge details from the
// model and change them through the launcher_pak functions, often from a file picker's callback.
const PakKindRow g_pak_kinds[2] = {
    {0, "None", nullptr},
    {1, "Transfer Pak", pak_body_transfer},
};

namespace {

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Null for a kind not in the table; callers then show "None" and draw no body.
const PakKindRow* row_of(std::int32_t kind) {
    for (const PakKindRow& r : g_pak_kinds) {
        if (r.kind == kind) return &r;
    }
    return nullptr;
}

// Accepts both separators, so "C:\roms\a.gb" gives "a.gb". A path ending in a separator gives an
// empty name. `path` must not be null.
const char* file_name_of(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') name = c + 1;
    }
    return name;
}

// `limit` counts bytes and is capped to the local buffer. The text goes through "%s", so a percent
// sign in a file name is not taken as a format.
void fitted_text(const char* text, float width, const ThemeColor& colour, std::size_t limit) {
    char shown[160];
    fit_text_ellipsis(text, width, shown, std::min(limit, sizeof shown));
    ImGui::TextColored(v4(colour), "%s", shown);
}

std::string field_text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The icon of the colour the host reported for a known cartridge, else the plain one.
LauncherPicture cartridge_icon(bool present, bool known, const LauncherPakInfo& info) {
    // Colours 1 to 4 are used as offsets from kCartEmpty, so the four coloured pictures must
    // directly follow it in the enum, in the same order. Values outside the range get the plain
    // picture.
    if (!present || !known || info.colour < 1 || info.colour > 4) return LauncherPicture::kCartEmpty;
    return static_cast<LauncherPicture>(static_cast<int>(LauncherPicture::kCartEmpty) + info.colour);
}

}  // namespace

bool pak_slot_has_body(LauncherModel* m, int slot) {
    if (m == nullptr || slot < 0 || slot >= launcher_pak_slot_count(m)) return false;
    const PakKindRow* r = row_of(launcher_pak_kind(m, slot));
    return r != nullptr && r->body != nullptr;
}

bool tpak_panel_visible(LauncherModel* m) {
    if (m == nullptr || m->paks_offered == 0) return false;
    for (int i = 0; i < launcher_pak_slot_count(m); ++i) {
        if (pak_slot_has_body(m, i)) return true;
    }
    return false;
}

// The slot is not part of the widget's ID. Callers that draw several combos in one window must
// push an ID of their own, or the combos would clash.
void draw_pak_kind_combo(LauncherModel* m, int slot, float width) {
    if (m == nullptr) return;
    const std::int32_t kind = launcher_pak_kind(m, slot);
    ImGui::PushID("pak");
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pakkind", ui_text(kind != 0 ? "Transfer Pak" : "None"))) {
        for (const PakKindRow& r : g_pak_kinds) {
            const bool selected = r.kind == (kind != 0 ? 1 : 0);
            // With two kinds, choosing the other one is the same as a toggle. The check on
            // `selected` matters: without it, clicking the current row would switch the pak away.
            if (ImGui::Selectable(ui_text(r.label), selected) && !selected) launcher_pak_toggle(m, slot);
        }
        ImGui::EndCombo();
    }
    ImGui::PopID();
}

// Two nested children, the outer without a border and the inner with one, both on a transparent
// background. The end calls run even if the inner child reports nothing to draw, as each begin
// needs its end.
void draw_pak_card(LauncherModel* m, const LauncherTheme& theme, int slot, float width) {
    if (m == nullptr) return;
    const PakKindRow* r = row_of(launcher_pak_kind(m, slot));
    char outer[16];
    char inner[16];
    std::snprintf(outer, sizeof outer, "pk%d", slot);
    std::snprintf(inner, sizeof inner, "pak%d", slot);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    begin_child_auto_height(outer, ImVec2(width, 0), false);
    if (begin_child_auto_height(inner, ImVec2(width, 0), true)) {
        ImGui::PushID(slot);
        char header[64];
        std::snprintf(header, sizeof header, "%s %d - %s", ui_text("PLAYER"), slot + 1,
                      ui_text(r != nullptr ? r->label : "None"));
        // Only ASCII letters are raised, so the bytes of translated UTF-8 text stay intact. The
        // first slot reads "PLAYER 1 - TRANSFER PAK".
        for (char* c = header; *c != '\0'; ++c) {
            if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
        }
        draw_section_header(header);
        if (r != nullptr && r->body != nullptr) r->body(m, theme, slot);
        ImGui::PopID();
    }
    end_child_auto_height();
    end_child_auto_height();
    ImGui::PopStyleColor();
}

void draw_tpak_panel(LauncherModel* m, const LauncherTheme& theme) {
    if (m == nullptr) return;
    int slots[4];
    int count = 0;
    for (int i = 0; i < launcher_pak_slot_count(m) && count < 4; ++i) {
        if (pak_slot_has_body(m, i)) slots[count++] = i;
    }
    // Also protects the clamp below, whose upper bound `count` must not be less than 1.
    if (count == 0) return;
    const float gap = theme.space_md;
    const float avail = ImGui::GetContentRegionAvail().x;
    // As many columns as fit at 300 wide, but no more than there are cards. With a gap of 12 and
    // 640 available, 652 / 312 gives two columns, each (640 - 12) / 2 = 314 wide.
    const int columns = std::clamp(static_cast<int>(std::floor((gap + avail) / (300 + gap))), 1, count);
    float card = (avail - static_cast<float>(columns - 1) * gap) / static_cast<float>(columns);
    if (card < 1) card = avail;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            // Cards within a row continue on the same line; the first card of a later row gets a
            // vertical gap instead.
            if (k % columns != 0) ImGui::SameLine(0, gap);
            else ImGui::Dummy(ImVec2(0, gap));
        }
        draw_pak_card(m, theme, slots[k], card);
    }
}

// Draws at fixed offsets from the starting cursor: the pak picture on the left, the cartridge and
// its buttons beside it, the battery save below. The path and info arrays are indexed directly, so
// `i` must be 0 to 3.
void pak_body_transfer(LauncherModel* m, const LauncherTheme& theme, int i) {
    if (m == nullptr || i < 0 || i > 3) return;
    const ImVec2 start = ImGui::GetCursorPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float b = std::min(avail, 420.0f);
    // The column beside the picture loses 100: 88 for the picture and 12 for the gap. The title
    // loses another 32 for the icon and its margin. With 500 available, b is 420, wb 320 and wt
    // 288.
    const float wb = std::max(80.0f, b - 100);
    const float wt = wb - 32;
    const float x = start.x + 88 + 12;
    const char* cart = m->settings.pak_cart_path[i];
    const bool present = cart[0] != '\0';
    const bool known = m->pak_info_valid[i] != 0;
    const LauncherPakInfo& info = m->pak_info[i];
    const LauncherTexture& pak = launcher_picture(LauncherPicture::kTpakEmpty);
    draw_image_fit(pak.id, pak.width, pak.height, 88, 112);
    ImGui::SetCursorPos(ImVec2(x, start.y));
    const LauncherTexture& icon = launcher_picture(cartridge_icon(present, known, info));
    draw_image_fit(icon.id, icon.width, icon.height, 28, 28);

    const float line = ImGui::GetTextLineHeight();
    // The port fills the record's fields; one filled to its end has no terminator.
    const std::string title = field_text(info.title, sizeof info.title);
    const std::string save_label = field_text(info.save_label, sizeof info.save_label);
    const std::string save_id = field_text(info.save_id, sizeof info.save_id);
    ImGui::SetCursorPos(ImVec2(x + 32, start.y + 2));
    // A cartridge whose details are not valid, or that has no title, is named by its file.
    if (present) fitted_text(known && !title.empty() ? title.c_str() : file_name_of(cart), wt, theme.text, 128);
    else fitted_text(ui_text("Empty"), wt, theme.text_dim, 128);
    ImGui::SetCursorPos(ImVec2(x + 32, start.y + 2 + line + 4));
    std::string second;
    if (!present) {
        second = ui_text("No cartridge");
    } else if (!known || save_label.empty()) {
        second = ui_text("No save data");
    } else if (save_id.empty()) {
        second = save_label;
    } else {
        second = save_label + "  \xC2\xB7  ID " + save_id;
    }
    fitted_text(second.c_str(), wt, theme.text_dim, 160);

    ImGui::SetCursorPos(ImVec2(x, start.y + 48));
    if (ImGui::Button(ui_text(present ? "Change cartridge..." : "Insert cartridge..."), ImVec2(wb, 28))) {
        request_open_file(m, "Select Game Boy cartridge", {"*.gb", "*.gbc"}, "Game Boy cartridge (.gb .gbc)",
                          [m, i](const char* path) {
                              if (path != nullptr) launcher_pak_set_cartridge(m, i, path);
                          });
    }
    if (!present) {
        ImGui::SetCursorPos(ImVec2(start.x, start.y + 122));
        return;
    }
    ImGui::SetCursorPos(ImVec2(x, start.y + 80));
    // `present` was read at the top, so the save rows below are still drawn on the frame in which
    // the cartridge is removed.
    if (ImGui::Button(ui_text("Remove"), ImVec2(wb, 26))) {
        launcher_pak_remove_cartridge(m, i);
        // An emptied slot stays a Transfer Pak.
        if (launcher_pak_kind(m, i) == 0) launcher_pak_toggle(m, i);
    }
    ImGui::SetCursorPos(ImVec2(start.x, start.y + 122));
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("Battery save"));
    const char* save = m->settings.pak_save_path[i];
    fitted_text(save[0] != '\0' ? file_name_of(save) : ui_text("Default (runtime chooses)"), b, theme.text, 160);
    // Both buttons and the space between them fill the width b.
    const ImVec2 button((b - theme.space_sm) / 2, 26);
    if (ImGui::Button(ui_text("Browse save..."), button)) {
        request_open_file(m, "Select battery save", {"*.srm"}, "Game Boy battery save (.srm)",
                          [m, i](const char* path) {
                              if (path != nullptr) launcher_pak_set_save(m, i, path);
                          });
    }
    ImGui::SameLine(0, theme.space_sm);
    // An empty path means the default save, which the line above the buttons spells out.
    if (ImGui::Button(ui_text("Use default"), button)) launcher_pak_set_save(m, i, "");
}

}  // namespace corvantel
