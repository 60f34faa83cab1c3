// The game's save data: the memory cards of a disc console, or the battery
// save row (Import, Clear) with the sibling game's password row.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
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
#include "platform/file_io.h"

namespace corvantel {

// Shows the game's save data and lets the player import, clear, choose or create it, in one of two
// layouts picked by the profile. A profile with save_panel 2 gets memory cards, one or two;
// anything else gets the password and battery rows. Files are picked through requests whose
// callbacks hand the path to launcher functions, and the rows read the results back from the
// model. The password edit lives in file-level variables between frames. save_panel_fill passes
// the choice of stretched cards from draw_saves_panel to draw_memcard_slot, so it must be settled
// before a card is drawn.
bool g_password_editing = false;
// A working copy for the input box: typing changes only this, so Cancel leaves the model's
// password as it was. Holds 127 bytes and a terminator.
char g_password_edit_text[128] = {};

namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

const char* file_name_of(const char* path) {
    if (path == nullptr) return "";
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') name = c + 1;
    }
    return name;
}

// True for the second and later bytes of a UTF-8 character, where a text must not be cut.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Read every frame: another program may write or remove the file.
bool save_present(const char* path) {
    // The regular-file check comes before the open, so a directory is not taken for a save. A file
    // that can't be opened or measured counts as absent, while an empty one counts as present.
    if (path == nullptr || path[0] == '\0' || !platform::is_regular_file(path)) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    const bool seekable = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
    std::fclose(f);
    return seekable;
}

// Either file is enough to offer the row; null and empty names both mean not set.
bool password_offered(const LauncherModel* m) {
    auto named = [](const char* t) { return t != nullptr && t[0] != '\0'; };
    return named(m->password_text_file) || named(m->password_save_file);
}

void draw_password_row(LauncherModel* m, const LauncherTheme& theme) {
    // The first non-empty label wins: the game's own, then the fallback, then "Password".
    const char* label = m->password_label != nullptr && m->password_label[0] != '\0' ? m->password_label
                        : m->password_fallback_label != nullptr && m->password_fallback_label[0] != '\0'
                            ? m->password_fallback_label
                            : "Password";
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text(label));
    ImGui::SameLine(0, theme.space_lg);
    if (g_password_editing) {
        // Leaves room for the two buttons of 84 and the gap before each, but keeps the box at
        // least 80 wide in a narrow panel.
        ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * theme.space_sm));
        ImGui::InputText("##pwedit", g_password_edit_text, sizeof g_password_edit_text);
        ImGui::SameLine(0, theme.space_sm);
        if (ImGui::Button(ui_text("Save"), ImVec2(84, 30))) {
            launcher_write_password(m, g_password_edit_text);
            g_password_editing = false;
        }
        ImGui::SameLine(0, theme.space_sm);
        if (ImGui::Button(ui_text("Cancel"), ImVec2(84, 30))) g_password_editing = false;
        // While editing, the stored password and the Edit button are not drawn.
        return;
    }
    if (m->password_text[0] != '\0') ImGui::TextUnformatted(m->password_text);
    else ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("(Not set)"));
    ImGui::SameLine();
    const float x = ImGui::GetWindowContentRegionMax().x - 84;
    // Moves the button to the right edge only if the text ends before it; a long password pushes
    // the button along instead of being covered.
    if (ImGui::GetCursorPosX() < x) ImGui::SetCursorPosX(x);
    if (ImGui::Button(ui_text("Edit"), ImVec2(84, 30))) {
        // Each edit starts from the stored password, so text left from a cancelled edit does not
        // return.
        std::snprintf(g_password_edit_text, sizeof g_password_edit_text, "%s", m->password_text);
        g_password_editing = true;
    }
}

void draw_battery_row(LauncherModel* m, const LauncherTheme& theme) {
    // Position and width are taken before anything is drawn, since both change with the cursor.
    // The buttons are later placed from these values.
    const float row_x = ImGui::GetCursorPosX();
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool present = save_present(m->battery_save_path);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("Save"));
    ImGui::SameLine(row_x + 76);
    if (!present) {
        ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("no save yet"));
    } else {
        const float room = avail - (theme.space_sm + 168) - theme.space_md;
        char shown[256];
        shorten_save_name(file_name_of(m->battery_save_path), room, shown, sizeof shown);
        ImGui::TextUnformatted(shown);
    }
    // Aligns the two buttons with the right edge, but never left of the name column. With row_x 8,
    // avail 500 and a gap of 8 they start at 332, and 84 + 8 + 84 ends at 508, which is row_x +
    // avail.
    ImGui::SameLine(std::max(row_x + 76, avail + row_x - 168 - theme.space_sm));
    if (ImGui::Button(ui_text("Import"), ImVec2(84, 30))) {
        request_open_file(m, "Import SRAM save", {"*.srm", "*.sav"}, "Battery save (.srm .sav)", [m](const char* path) {
            // Returning before the status is cleared keeps the previous message when no file was
            // chosen. Otherwise the old message goes first, so it can't be mistaken for the result
            // of this import.
            if (path == nullptr) return;
            m->battery_save_status[0] = '\0';
            launcher_import_battery_save(m, path);
        });
    }
    ImGui::SameLine(0, theme.space_sm);
    // Begin and end test the same value, read once at the top of the row, so the pair stays
    // balanced even if the file appears or vanishes meanwhile.
    if (!present) ImGui::BeginDisabled();
    const bool clear = ImGui::Button(ui_text("Clear"), ImVec2(84, 30));
    if (!present) ImGui::EndDisabled();
    if (clear && present) {
        m->battery_save_status[0] = '\0';
        launcher_clear_battery_save(m);
    }
    // What the core made of the last Import or Clear.
    if (m->battery_save_status[0] != '\0') {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(v4(m->battery_save_failed != 0 ? theme.warn : theme.text_dim), "%s", m->battery_save_status);
        ImGui::PopTextWrapPos();
    }
}

}  // namespace

// Finds the longest start of the name that fits with an ellipsis, trying shorter ones from the
// full length down. If not even one character fits, the ellipsis stands alone. A width of zero or
// less means no limit on the width, only on the buffer.
void shorten_save_name(const char* name, float width, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return;
    const char* s = name != nullptr ? name : "";
    const std::size_t n = std::strlen(s);
    std::string text;
    if (width <= 0 || ImGui::CalcTextSize(s).x <= width) {
        text = s;
    } else {
        text = kEllipsis;
        for (std::size_t len = n; len > 0; --len) {
            // s[len] is the first byte left out. If it continues a character, cutting here would
            // split that character: for "abé", four bytes long, length 3 is skipped and length 2
            // is tried next.
            if (continuation(static_cast<unsigned char>(s[len]))) continue;
            std::string candidate(s, len);
            candidate += kEllipsis;
            if (ImGui::CalcTextSize(candidate.c_str()).x <= width) {
                text = candidate;
                break;
            }
        }
    }
    // The copy, too, ends on a whole character.
    std::size_t keep = std::min(text.size(), size - 1);
    while (keep > 0 && keep < text.size() && continuation(static_cast<unsigned char>(text[keep]))) --keep;
    std::memcpy(out, text.data(), keep);
    out[keep] = '\0';
}

// Draws one card: picture, name and usage at the top, fifteen block squares below, then Browse and
// New. `slot` must be 0 or 1, as it indexes the settings directly.
void draw_memcard_slot(LauncherModel* m, const LauncherTheme& theme, int slot) {
    if (m == nullptr || slot < 0 || slot > 1) return;
    ImGui::PushID(slot);
    const ImVec2 start = ImGui::GetCursorPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Only the low fifteen bits are kept, one for each block. A mask of 0x0007 shows as "3 / 15"
    // with the first three squares lit.
    const std::uint32_t mask = launcher_memcard_usage(m, slot) & 0x7FFFu;
    int used = 0;
    for (int i = 0; i < 15; ++i) used += (mask >> i) & 1u;
    float h = 108;
    float w = 97.46f;
    if (save_panel_fill) {
        // Sizes the picture at a ratio of 37 to 41 and half the width, leaving 110 of height for
        // the rest. With 300 by 400 available, h is 166.2 and w is 150. The height stays between
        // 92 and 200.
        h = std::min(avail.x * 0.5f * 41.0f / 37.0f, avail.y - 110);
        if (h < 92) {
            h = 92;
            w = 83.02f;
        } else {
            h = std::min(h, 200.0f);
            w = h * 37.0f / 41.0f;
        }
    }
    const LauncherTexture& card = launcher_picture(LauncherPicture::kMemcard);
    if (card.id != 0 && card.width > 0 && card.height > 0) {
        // A loaded picture keeps its own proportions at the chosen height. The width must be
        // settled here, since the text beside it is placed from w.
        w = h / static_cast<float>(card.height) * static_cast<float>(card.width);
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(card.id)), ImVec2(w, h));
    } else {
        // Holds the picture's space, so the layout is the same without one.
        ImGui::Dummy(ImVec2(w, h));
    }

    const bool enabled = m->settings.memcard_enabled[slot] != 0;
    const float x = start.x + w + 14;
    ImGui::SetCursorPos(ImVec2(x, start.y));
    // The checkbox works on a copy and the launcher function makes the real change. `enabled`
    // keeps the value from before the click for the rest of this frame.
    bool on = enabled;
    if (ImGui::Checkbox(ui_text("Enabled"), &on)) launcher_memcard_enabled_toggle(m, slot);
    const float frame_h = ImGui::GetFrameHeight();
    ImGui::SetCursorPos(ImVec2(x, start.y + frame_h + 10));
    char name[40];
    const char* file = file_name_of(m->settings.memcard_path[slot]);
    if (file[0] == '\0') std::snprintf(name, sizeof name, "%s %d", ui_text("Memory Card"), slot + 1);
    else copy_text_utf8(name, sizeof name, file);
    ImGui::TextColored(v4(enabled ? theme.accent : theme.text_dim), "%s", name);
    ImGui::SetCursorPos(ImVec2(x, start.y + frame_h + 10 + ImGui::GetTextLineHeight() + 6));
    ImGui::TextColored(v4(theme.text_dim), "%d / 15", used);

    ImGui::SetCursorPos(ImVec2(start.x, start.y + h + 14));
    // A disabled card is dimmed down to its buttons, which still work, so a file can be chosen
    // before the card is enabled.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    // Fifteen squares with fourteen gaps of 4 take 15 * b + 56. With 300 available b is 16.27,
    // which fills the width; the bounds are 1 and 18.
    const float b = std::max(1.0f, std::min(18.0f, (avail.x - 56) / 15));
    const ImVec2 left = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float alpha = ImGui::GetStyle().Alpha;
    // Shapes added to the draw list ignore the style's alpha, so it is multiplied in by hand. It
    // is read after the push above and so includes the dimming.
    auto faded = [alpha](const ThemeColor& c) {
        return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha));
    };
    for (int i = 0; i < 15; ++i) {
        const ImVec2 a(left.x + static_cast<float>(i) * (b + 4), left.y);
        const ImVec2 z(a.x + b, a.y + b);
        dl->AddRectFilled(a, z, (mask >> i) & 1u ? faded(theme.accent) : faded(theme.frame), 3);
        dl->AddRect(a, z, faded(theme.border), 3, 0, 1);
    }
    // Draw list shapes take no space in the layout; without this the next items would be drawn
    // over the squares.
    ImGui::Dummy(ImVec2(15 * b + 56, b));
    const float rest = ImGui::GetContentRegionAvail().y;
    // In a stretched card the spacer pushes the buttons, 32 high, to the bottom edge; otherwise it
    // is a fixed 16.
    ImGui::Dummy(ImVec2(0, save_panel_fill ? std::max(16.0f, rest - 32) : 16.0f));
    const ImVec2 button((avail.x - theme.space_sm) / 2, 32);
    if (ImGui::Button(ui_text("Browse"), button)) {
        request_open_file(m, "Select memory card image", {"*.mcd", "*.mcr", "*.mc"}, "PS1 memory card (.mcd .mcr .mc)",
                          [m, slot](const char* path) {
                              if (path != nullptr) launcher_memcard_set_path(m, slot, path);
                          });
    }
    ImGui::SameLine(0, theme.space_sm);
    if (ImGui::Button(ui_text("New"), button)) {
        LauncherPickerRequest request;
        request.kind = PickerKind::save_file;
        request.title = "Create new memory card";
        request.patterns = {"*.mcd", "*.mcr", "*.mc"};
        request.description = "PS1 memory card (.mcd)";
        // A null path means no file was chosen, and nothing is created. The callback keeps the raw
        // model pointer, so the model must still exist when it runs.
        request.on_done = [m, slot](const char* path) {
            if (path != nullptr) launcher_memcard_create(m, slot, path);
        };
        run_picker_request(m, request);
    }
    ImGui::PopStyleVar();
    ImGui::PopID();
}

// Draws the password row first and the battery row under it. Each appears only if the game has it,
// with the gap added only between the two.
void draw_save_row(LauncherModel* m, const LauncherTheme& theme) {
    if (m == nullptr) return;
    if (password_offered(m)) {
        draw_password_row(m, theme);
        if (m->has_battery_save == 0) return;
        ImGui::Dummy(ImVec2(0, 4));
    }
    if (m->has_battery_save != 0) draw_battery_row(m, theme);
}

void draw_saves_panel(LauncherModel* m, const LauncherTheme& theme) {
    if (m == nullptr) return;
    if (m->profile == nullptr || m->profile->save_panel != 2) {
        if (begin_child_auto_height("save", ImVec2(0, 0), true)) {
            draw_section_header(ui_text("SAVES"));
            draw_save_row(m, theme);
        }
        end_child_auto_height();
        return;
    }
    // A slot count other than 1 is treated as two cards.
    const int cards = m->profile->memcard_slots == 1 ? 1 : 2;
    const float s = theme.space_sm;
    const float avail_w = ImGui::GetContentRegionAvail().x;
    // The extra gap in the sum makes up for the last card having none after it: with a gap of 8
    // and 620 available, 628 / 308 gives two cards.
    const int fit = std::max(1, static_cast<int>(std::floor((avail_w + s) / (s + 300))));
    float w = 300;
    int columns = 2;
    if (std::min(cards, fit) == 1) {
        // With one card to a row, the card shrinks below 300 rather than run past a narrow panel.
        w = std::min(avail_w, 300.0f);
        columns = std::min(cards, std::max(1, static_cast<int>(std::floor((avail_w + s) / (s + w)))));
    }
    const bool fill = save_panel_fill && ImGui::GetContentRegionAvail().y > 180;
    // A request to stretch is honoured only if more than 180 of height is left. The decision is
    // written back because draw_memcard_slot reads this variable, not `fill`.
    save_panel_fill = fill;
    for (int i = 0; i < cards; ++i) {
        if (i == 1) {
            if (columns == 1) ImGui::Dummy(ImVec2(0, s));
            else ImGui::SameLine(0, s);
        }
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        char outer[16];
        char inner[16];
        std::snprintf(outer, sizeof outer, "mcc%d", i);
        std::snprintf(inner, sizeof inner, "mcp%d", i);
        if (fill) {
            // Stretched cards take all the height that is left, whereas the other branch lets the
            // content decide it.
            ImGui::BeginChild(outer, ImVec2(w, ImGui::GetContentRegionAvail().y), false);
            ImGui::BeginChild(inner, ImVec2(w, 0), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            draw_memcard_slot(m, theme, i);
            ImGui::EndChild();
            ImGui::EndChild();
        } else {
            begin_child_auto_height(outer, ImVec2(w, 0), false);
            begin_child_auto_height(inner, ImVec2(w, 0), true);
            draw_memcard_slot(m, theme, i);
            end_child_auto_height();
            end_child_auto_height();
        }
        ImGui::PopStyleColor();
    }
    // The request holds for one drawing of the cards; whoever wants them stretched must set it
    // again.
    save_panel_fill = false;
}

}  // namespace corvantel
