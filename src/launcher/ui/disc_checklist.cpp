// What the core found out about the selected disc: one verdict line, the
// disc choice of a multi-disc set and the "verdict_checklist" table.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/emoji/emoji_text.h"
#include "launcher/image/launcher_image.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"

namespace corvantel {
namespace {

// Draws the status block of the selected disc: a centred icon and verdict line, a disc combo when
// the set holds more than one disc, a table of checks and, for netplay, a wrapped note.
// draw_disc_verdict reads the model on each call and keeps nothing between frames. verdict_of
// turns the verdict number into words, picture and colour, and check_row writes one table row, so
// it has to run between BeginTable and EndTable. A pick in the combo is handled before the table
// is filled.
constexpr char kDash[] = "\xE2\x80\x94";

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

struct Verdict {
    // A string literal, so a Verdict can be copied without owning anything; the caller passes it
    // through ui_text before drawing.
    const char* text;
    LauncherPicture icon;
    ImVec4 colour;
};

// The empty selection is tested first, so an identity still held in the model does not show while
// no disc is selected. With a disc selected, a verdict outside 1 to 3, such as 0, gives "Disc not
// recognized" in the warning colour.
Verdict verdict_of(const LauncherModel* m, const LauncherTheme& theme) {
    if (m->rom.selected == 0) return {"No disc selected", LauncherPicture::kVerdictNone, v4(theme.text_dim)};
    switch (m->disc_identity.verdict) {
        case 1: return {"Disc verified", LauncherPicture::kVerdictOk, v4(theme.ok)};
        case 2: return {"Disc verified (warnings)", LauncherPicture::kVerdictWarn, v4(theme.warn)};
        case 3: return {"Disc verification failed", LauncherPicture::kVerdictBad, ImVec4(0.945f, 0.322f, 0.322f, 1.0f)};
        default: return {"Disc not recognized", LauncherPicture::kVerdictNone, v4(theme.warn)};
    }
}

// -1 no mark, 0 a cross, 1 a check.
void check_row(const LauncherTheme& theme, const char* label, const char* value, int mark) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text(label));
    ImGui::TableSetColumnIndex(1);
    // Printed without format parsing, so a percent sign in a disc's serial shows as it is.
    ImGui::TextUnformatted(value);
    ImGui::TableSetColumnIndex(2);
    if (mark >= 0) draw_verdict_icon(mark == 1, theme);
}

// Needs a non-null string, because the first character is read directly. The result is either the
// argument itself or kDash.
const char* or_dash(const char* text) { return text[0] != '\0' ? text : kDash; }

}  // namespace

void draw_disc_verdict(LauncherModel* m, const LauncherTheme& theme, float width) {
    if (m == nullptr) return;
    const bool selected = m->rom.selected != 0;
    const Verdict v = verdict_of(m, theme);
    const char* text = ui_text(v.text);
    const float line = ImGui::GetTextLineHeight();
    const LauncherTexture& t = launcher_picture(v.icon);
    const bool textured = t.id != 0 && t.width > 0 && t.height > 0;
    const float icon_h = 1.35f * line;
    // Keeps the picture's proportions: with a line height of 20 the icon is 27 high, and a 64 by
    // 32 texture becomes 54 wide. The size tests in textured also keep this division away from
    // zero.
    const float icon_w = textured ? icon_h * static_cast<float>(t.width) / static_cast<float>(t.height) : icon_h;
    // Half of the space left beside icon, gap and text: 300 - (20 + 6 + 100) = 174 gives a shift
    // of 87. Content wider than the block makes it negative, and the cursor then stays at the left
    // edge.
    const float shift = (width - (icon_w + 6 + ImGui::CalcTextSize(text).x)) / 2;
    if (shift > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + shift);
    if (textured) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(t.id)), at,
                                             ImVec2(at.x + icon_w, at.y + icon_h));
        // AddImage only paints and does not move the layout cursor. This reserves the same area,
        // so that SameLine puts the text beside the icon.
        ImGui::Dummy(ImVec2(icon_w, icon_h));
    } else if (selected) {
        draw_verdict_icon(m->disc_identity.verdict == 1, theme);
    } else {
        ImGui::Dummy(ImVec2(icon_w, icon_h));
    }
    ImGui::SameLine(0, 6);
    ImGui::TextColored(v.colour, "%s", text);
    ImGui::Dummy(ImVec2(0, 8));

    if (launcher_disc_count(m) > 1) {
        ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("Disc Selection"));
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::SetNextItemWidth(width);
        const std::int32_t current = launcher_disc_selected(m);
        // A negative index means no current disc, so the label lookup is skipped and the preview
        // stays empty.
        if (ImGui::BeginCombo("##disc_selection", current >= 0 ? launcher_disc_label(m, current) : "")) {
            for (std::int32_t i = 0; i < launcher_disc_count(m); ++i) {
                // The index as id keeps two discs with the same label apart.
                ImGui::PushID(i);
                if (ImGui::Selectable(launcher_disc_label(m, i), i == current)) launcher_disc_select(m, i);
                if (i == current) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::Dummy(ImVec2(0, 10));
    }

    // Taken by reference and read after the combo, so the rows show the identity the model holds
    // once a pick has been handled. The verdict line above was already built before that.
    const LauncherDiscIdentity& d = m->disc_identity;
    // The identity reader's detail says why the disc cannot be used for netplay.
    const char* note = d.detail;
    const bool netplay = m->netplay_enabled != 0;
    if (ImGui::BeginTable("verdict_checklist", 3, ImGuiTableFlags_SizingStretchProp, ImVec2(width, 0))) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed,
                                std::max(96.0f, ImGui::CalcTextSize("ISO header").x + 18));
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        if (!selected) {
            for (const char* label : {"Serial", "Region", "ISO header", "SBI File"}) check_row(theme, label, kDash, -1);
        } else {
            check_row(theme, "Serial", or_dash(d.serial), d.serial[0] != '\0' ? 1 : 0);
            check_row(theme, "Region", or_dash(d.region), d.region[0] != '\0' ? 1 : 0);
            check_row(theme, "ISO header", d.iso_ok != 0 ? "OK" : "Mismatch", d.iso_ok != 0 ? 1 : 0);
            const char* sbi = d.sbi_state == 2 ? "OK" : (d.sbi_state == 1 ? "Missing" : "N/A");
            check_row(theme, "SBI File", sbi, d.sbi_state == 2 ? 1 : (d.sbi_state == 1 ? 0 : -1));
            // Track data matters for netplay only. With a count of 0 the row still appears if
            // there is a note, and shows a dash in place of the number.
            if (netplay && (d.track_count > 0 || note[0] != '\0')) {
                char tracks[16];
                if (d.track_count > 0) std::snprintf(tracks, sizeof tracks, "%d", d.track_count);
                else std::snprintf(tracks, sizeof tracks, "%s", kDash);
                check_row(theme, "Tracks", tracks, d.tracks_ok != 0 ? 1 : 0);
            }
        }
        ImGui::EndTable();
    }
    if (netplay && selected && note[0] != '\0' && d.tracks_ok == 0) {
        ImGui::Dummy(ImVec2(0, 4));
        // The wrap position is an x coordinate in the window, not a width, so the cursor's x has
        // to be added.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
        ImGui::TextColored(v4(theme.warn), "%s", note);
        ImGui::PopTextWrapPos();
    }
}

}  // namespace corvantel
