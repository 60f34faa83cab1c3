/*
 * Draws the launcher's shared controls, mostly by painting on ImGui draw lists and then reserving
 * the same space in the layout with an empty or invisible item. Colours come from the published
 * theme, or from a default one when none is set, except where the caller passes a theme. Some
 * controls need memory between frames, which sits in globals here: the text field being edited,
 * the auto-height children still open, and the item under the mouse with its start time. Links go
 * out through a replaceable function pointer.
 */
#include "launcher/ui/launcher_widgets.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/emoji/emoji_text.h"
#include "launcher/ui/emoji_glyphs.h"
#include "launcher/ui/launcher_theme.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {
namespace {

// GetColorU32 also multiplies in the style's global alpha, so shapes painted between BeginDisabled
// and EndDisabled fade like ImGui's own widgets.
ImU32 col(ThemeColor c, float alpha_factor = 1.0f) {
    return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * alpha_factor));
}

// The shared widgets draw with the published theme; outside the loop (a
// test with no loop) they fall back to the default set.
const LauncherTheme& theme_or_default() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const LauncherTheme fallback = launcher_theme_make(ThemeSet::kDefault);
    const LauncherTheme* t = launcher_active_theme();
    return t != nullptr ? *t : fallback;
}

// Zero while no text field is being edited.
ImGuiID g_text_field_active_id = 0;
// One buffer serves all the text fields. Its size equals that of draw_text_field's value_out,
// which receives the whole buffer in one copy.
char g_text_field_buffer[128];

// UTF-8 bytes after the first have the form 10xxxxxx: 0xA6 masked with 0xC0 is 0x80 and matches,
// while the lead byte 0xE2 gives 0xC0 and does not.
bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Copies `text` cut to out_size - 1 bytes on a character boundary.
void copy_whole_chars(const char* text, char* out, std::size_t out_size) {
    if (out_size == 0) return;
    std::size_t n = std::strlen(text);
    if (n > out_size - 1) {
        // text[n] is the first byte left out. If it is a continuation byte the cut splits a
        // character, so n steps back to that character's lead byte. With "a…" (61 E2 80 A6) and
        // out_size 4, n goes 3, 2, 1 and only "a" is copied.
        n = out_size - 1;
        while (n > 0 && continuation(static_cast<unsigned char>(text[n]))) --n;
    }
    std::memcpy(out, text, n);
    out[n] = '\0';
}

struct AutoChild {
    ImGuiID id;
    ImGuiStorage* storage;
};
// Used as a stack, so auto-height children can nest: each end takes the entry of the latest begin.
std::vector<AutoChild> g_auto_children;

ImGuiID g_hover_id = 0;
double g_hover_since = 0;

}  // namespace

void draw_section_header(const char* title) {
    const LauncherTheme& t = theme_or_default();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float f = ImGui::GetFontSize();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * f), ImVec2(p.x + 3, p.y + 0.9f * f), col(t.highlight), 1.5f);
    float x = p.x + 10;
    const char* s = ui_text(title);
    for (const char* c = s; *c != '\0'; ++c) {
        // AddText has no letter spacing, so the title is drawn piece by piece, each one placed at
        // the previous width plus 2.2 pixels.
        dl->AddText(ImVec2(x, p.y), col(t.highlight), c, c + 1);
        x += ImGui::CalcTextSize(c, c + 1).x + 2.2f;
    }
    // Draw list calls do not move the layout cursor; without this item the next widget would land
    // on top of the title.
    ImGui::Dummy(ImVec2(x - p.x, f));
    ImGui::Spacing();
}

// The invisible button handles mouse, keyboard and focus, and everything visible is painted over
// its rectangle. All painting stays inside the disabled section so that the colours fade with it.
bool action_button(const char* id, const char* label, ImVec2 size, bool enabled, bool play_icon) {
    const LauncherTheme& t = theme_or_default();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float r = t.frame_rounding;
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = ImGui::InvisibleButton(id, size);
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float g = hovered ? 0.16f : 0.10f;
    // Six stacked rectangles make the glow, from the widest and faintest inwards. At g = 0.10, n =
    // 6 reaches 12 pixels out at strength 0.017, and n = 1 reaches 2 pixels at 0.10. The layout
    // does not know of these 12 pixels, so close neighbours are overlapped.
    for (int n = 6; n >= 1; --n) {
        const float e = 2.0f * static_cast<float>(n);
        dl->AddRectFilled(ImVec2(p.x - e, p.y - e), ImVec2(p.x + size.x + e, p.y + size.y + e),
                          col(t.accent, static_cast<float>(7 - n) * g / 6.0f), r + e);
    }
    const ImVec2 q(p.x + size.x, p.y + size.y);
    dl->AddRectFilled(p, q, col(t.accent_dark), r);
    dl->PushClipRect(p, q, true);
    dl->AddRectFilledMultiColor(p, q, col(t.accent), col(t.accent), col(t.accent_dark), col(t.accent_dark));
    dl->PopClipRect();
    dl->AddRect(p, q, col(t.accent, hovered ? 0.9f : 0.5f), r, 0, 1.0f);
    if (focused) {
        dl->AddRect(ImVec2(p.x - 2, p.y - 2), ImVec2(q.x + 2, q.y + 2), col(t.focus), r + 2, 0, t.focus_thickness);
    }
    const char* text = ui_text(label);
    const float w = ImGui::CalcTextSize(text).x;
    // The icon takes 11 pixels plus a gap of 10. In a button 200 wide with text 79 wide, the
    // content is 100, the triangle starts at 50 and the text at 71.
    const float content = play_icon ? w + 21 : w;
    const float x0 = p.x + (size.x - content) / 2;
    const float cy = p.y + size.y / 2;
    const float fs = ImGui::GetFontSize();
    if (play_icon) {
        dl->AddTriangleFilled(ImVec2(x0, cy - 6.05f), ImVec2(x0, cy + 6.05f), ImVec2(x0 + 11, cy), col(t.accent_text));
        dl->AddText(ImVec2(x0 + 21, cy - fs / 2), col(t.accent_text), text);
    } else {
        dl->AddText(ImVec2(x0, cy - fs / 2), col(t.accent_text), text);
    }
    if (!enabled) ImGui::EndDisabled();
    return pressed && enabled;
}

void draw_launcher_backdrop(ImVec2 pos, ImVec2 size) {
    const LauncherTheme& t = theme_or_default();
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    // The two gradients meet 42% of the way down with the same colour on both sides, so no seam
    // shows: a height of 1000 puts the join at 420.
    const float mid = pos.y + size.y * 0.42f;
    const ImU32 bg = col(t.bg);
    const ImU32 bg_mid = col(t.bg_mid);
    dl->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, mid), bg, bg, bg_mid, bg_mid);
    dl->AddRectFilledMultiColor(ImVec2(pos.x, mid), ImVec2(pos.x + size.x, pos.y + size.y), bg_mid, bg_mid, bg, bg);
    const ImU32 glow = col(t.accent, 0.1f);
    // Keeps the accent's own colour at zero alpha, so the glow only fades out; blending towards
    // transparent black would darken it on the way.
    const ImU32 clear = ImGui::GetColorU32(ImVec4(t.accent.r, t.accent.g, t.accent.b, 0));
    dl->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90), glow, glow, clear, clear);
    if (t.scanlines != 0) {
        // The foreground list is drawn after all windows, so the lines cover the pages too, not
        // just the backdrop.
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        const ImU32 line = col(t.scanline);
        for (float y = pos.y; y < pos.y + size.y; y += 3) {
            fg->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), line, 1.0f);
        }
    }
}

// All points are fractions of the font size, so the mark grows with the text. Both marks reserve
// the same square, which keeps whatever follows aligned for either verdict.
void draw_verdict_icon(bool ok, const LauncherTheme& t) {
    const float f = ImGui::GetFontSize();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (ok) {
        const ImVec2 pts[3] = {ImVec2(p.x + 0.16f * f, p.y + 0.5f * f), ImVec2(p.x + 0.4f * f, p.y + 0.76f * f),
                               ImVec2(p.x + 0.84f * f, p.y + 0.24f * f)};
        dl->AddPolyline(pts, 3, col(t.ok), 0, 2.0f);
    } else {
        dl->AddLine(ImVec2(p.x + 0.22f * f, p.y + 0.26f * f), ImVec2(p.x + 0.78f * f, p.y + 0.74f * f), col(t.warn),
                    2.0f);
        dl->AddLine(ImVec2(p.x + 0.78f * f, p.y + 0.26f * f), ImVec2(p.x + 0.22f * f, p.y + 0.74f * f), col(t.warn),
                    2.0f);
    }
    ImGui::Dummy(ImVec2(f, f));
}

// Returns true only in the frame an edit is finished; value_out is left untouched otherwise. Each
// field uses the same "##text" name, so the caller must push a different ImGui ID for each option.
bool draw_text_field(const QuenloLauncherCModOption& option, char value_out[128]) {
    ImGui::TextUnformatted(option.label, option.label + strnlen(option.label, sizeof option.label));
    ImGui::SameLine(260);
    ImGui::SetNextItemWidth(230);
    const ImGuiID id = ImGui::GetID("##text");
    if (id != g_text_field_active_id) {
        // The value may fill its array with no terminator, so a bounded, terminated copy is made
        // before copy_whole_chars measures it. The field being edited skips this reload, which
        // would otherwise put the old value over the typing.
        copy_whole_chars(std::string(option.value, strnlen(option.value, sizeof option.value)).c_str(),
                         g_text_field_buffer, sizeof g_text_field_buffer);
    }
    ImGui::InputText("##text", g_text_field_buffer, sizeof g_text_field_buffer);
    if (ImGui::IsItemActivated()) g_text_field_active_id = id;
    bool committed = false;
    // True once, when the field loses focus after a change; entering and leaving it without typing
    // commits nothing.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        std::memcpy(value_out, g_text_field_buffer, sizeof g_text_field_buffer);
        value_out[127] = '\0';
        committed = true;
    }
    // The id test matters when another field, drawn earlier in this frame, has just become active:
    // its id must not be cleared by the field being left.
    if (ImGui::IsItemDeactivated() && id == g_text_field_active_id) g_text_field_active_id = 0;
    return committed;
}

void draw_readonly_field(const char* label, char* text, std::size_t size, const LauncherTheme& t) {
    const ImVec4 dim(t.frame.r * 0.65f, t.frame.g * 0.65f, t.frame.b * 0.65f, t.frame.a);
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(t.text_dim.r, t.text_dim.g, t.text_dim.b, t.text_dim.a));
    // The same dimmed background is pushed for the normal, hovered and active states, so the field
    // never reacts as if it could be edited.
    ImGui::PushStyleColor(ImGuiCol_FrameBg, dim);
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, dim);
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, dim);
    ImGui::InputText(label, text, size, ImGuiInputTextFlags_ReadOnly);
    ImGui::PopStyleColor(4);
}

// Cuts from the front, so the end of a path stays readable. Starts are tried from left to right,
// so the first tail that fits is the longest: if only eight characters fit after the ellipsis,
// "saves/game.gba" becomes "…game.gba".
void fit_text_ellipsis(const char* text, float max_width, char* out, std::size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    const char* s = text != nullptr ? text : "";
    static const char kEllipsis[] = "\xE2\x80\xA6";
    if (ImGui::CalcTextSize(s).x <= max_width) {
        copy_whole_chars(s, out, out_size);
        return;
    }
    const std::size_t n = std::strlen(s);
    std::string candidate;
    for (std::size_t i = 1; i < n; ++i) {
        if (continuation(static_cast<unsigned char>(s[i]))) continue;
        candidate.assign(kEllipsis);
        candidate.append(s + i);
        if (ImGui::CalcTextSize(candidate.c_str()).x <= max_width) {
            copy_whole_chars(candidate.c_str(), out, out_size);
            return;
        }
    }
    // Not even the last character fits, so the ellipsis stands alone, even if it is itself wider
    // than max_width.
    copy_whole_chars(kEllipsis, out, out_size);
}

void draw_image_fit(unsigned texture, int width, int height, float box_width, float box_height) {
    if (width > 0 && height > 0 && texture != 0) {
        // The smaller ratio keeps the whole image inside the box without distortion. A 256x224
        // image in a 120x90 box has ratios 0.469 and 0.402, so it is drawn at about 103x90. Small
        // images are enlarged the same way.
        const float s = std::fmin(box_width / static_cast<float>(width), box_height / static_cast<float>(height));
        ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(texture)),
                     ImVec2(static_cast<float>(width) * s, static_cast<float>(height) * s), ImVec2(0, 0), ImVec2(1, 1));
        return;
    }
    ImGui::Dummy(ImVec2(box_width, box_height));
}

void restore_emoji_text(const char* text, char out[1024]) {
    std::size_t pos = 0;
    const std::size_t n = text != nullptr ? std::strlen(text) : 0;
    const std::size_t cache = emoji_cache_size();
    auto put = [&](const char* bytes, std::size_t len) {
        // A piece goes in whole or not at all, and the first that does not fit ends the copy, so
        // an emoji sequence is not cut in half. Byte 1,024 is kept for the terminator.
        if (pos + len > 1023) return false;
        std::memcpy(out + pos, bytes, len);
        pos += len;
        return true;
    };
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t left = n - i;
        std::size_t take = 1;
        if (c >= 0xC0 && c <= 0xDF && left >= 2) {
            take = 2;
        } else if (c >= 0xE0 && c <= 0xEF && left >= 3) {
            // The colour-emoji code points are 3-byte forms here.
            const std::uint32_t cp = (static_cast<std::uint32_t>(c & 0x0F) << 12) |
                                     (static_cast<std::uint32_t>(text[i + 1] & 0x3F) << 6) |
                                     static_cast<std::uint32_t>(text[i + 2] & 0x3F);
            // The upper bound is the number of cached entries, so the index passed on always lies
            // within the cache. Code points outside this range are copied as ordinary text.
            if (cp >= kEmojiFirstCodepoint && cp < kEmojiFirstCodepoint + cache) {
                const EmojiGlyph* g = emoji_cache_entry(cp - kEmojiFirstCodepoint);
                if (!put(g->sequence.data(), g->sequence.size())) break;
                i += 3;
                continue;
            }
            take = 3;
        } else if (c >= 0xF0 && c <= 0xF7 && left > 3) {
            take = 4;
        }
        if (!put(text + i, take)) break;
        i += take;
    }
    out[pos] = '\0';
}

// The height comes from what end_child_auto_height stored in the previous frame, so a change in
// content shows one frame late. The entry is pushed whatever BeginChild returns, so the matching
// end call is needed even when this returns false.
bool begin_child_auto_height(const char* id, ImVec2 size, bool border) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID(id);
    float h = storage->GetFloat(key, 0.0f);
    // Before the first measurement the child takes one line.
    if (h <= 0.0f) h = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().WindowPadding.y * 2;
    g_auto_children.push_back({key, storage});
    return ImGui::BeginChild(id, ImVec2(size.x, h), border, ImGuiWindowFlags_NoScrollbar);
}

void end_child_auto_height() {
    const ImGuiWindow* w = ImGui::GetCurrentWindow();
    // A bordered child pads its content on both sides.
    const float pad = w->WindowBorderSize > 0 ? ImGui::GetStyle().WindowPadding.y * 2 : 0.0f;
    // Has to be measured before EndChild, while the child is still the current window.
    const float h = w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y + pad;
    ImGui::EndChild();
    if (g_auto_children.empty()) return;
    const AutoChild child = g_auto_children.back();
    g_auto_children.pop_back();
    child.storage->SetFloat(child.id, h);
}

bool item_hovered_for(float seconds) {
    if (!ImGui::IsItemHovered()) return false;
    ImGuiID id = ImGui::GetItemID();
    if (id == 0) {
        // Plain text has no id: its place stands for it.
        const ImVec2 at = ImGui::GetItemRectMin();
        // Seeding with the window's ID keeps equal positions in two windows apart. Text that moves
        // or scrolls gets a new id, which restarts the wait.
        id = ImHashData(&at, sizeof at, ImGui::GetCurrentWindow()->ID);
    }
    const double now = ImGui::GetTime();
    // Moving to a different item restarts the clock: with 0.5 seconds asked and hovering begun at
    // 10.0, the result turns true at 10.5.
    if (id != g_hover_id) {
        g_hover_id = id;
        g_hover_since = now;
    }
    return now - g_hover_since >= seconds;
}

namespace {
int sdl_open_url(const char* url) { return SDL_OpenURL(url); }
}  // namespace

LauncherUrlOpener g_launcher_url_opener = sdl_open_url;

void launcher_set_url_opener(LauncherUrlOpener opener) {
    // Null never gets stored here, which matters because the pointer is called without a test.
    g_launcher_url_opener = opener != nullptr ? opener : sdl_open_url;
}

int launcher_open_url(const char* url) { return url != nullptr ? g_launcher_url_opener(url) : -1; }

bool launcher_url_openable(const char* url) {
    return url != nullptr && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

bool link_widget(const char* label, const char* url) {
    const LauncherTheme& t = theme_or_default();
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(t.highlight.r, t.highlight.g, t.highlight.b, t.highlight.a));
    ImGui::TextUnformatted(ui_text(label));
    ImGui::PopStyleColor();
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) {
        const ImVec2 a = ImGui::GetItemRectMin();
        const ImVec2 b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, col(t.highlight), 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // Plain text has no ID or button behaviour, so the click is put together from hover and mouse
    // press. It counts on the press, not the release.
    const bool clicked = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    if (clicked && launcher_url_openable(url)) g_launcher_url_opener(url);
    // Reports the click itself: it is true even if the address was not one to open or the opener
    // failed.
    return clicked;
}

void indeterminate_bar(ImVec2 size) {
    const LauncherTheme& t = theme_or_default();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const float w = size.x > 0 ? size.x : avail.x;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float r = ImGui::GetStyle().FrameRounding;
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + size.y), col(t.frame), r);
    // A third of the bar travels across and back once every two seconds.
    const float phase = static_cast<float>(std::fmod(ImGui::GetTime(), 2.0)) / 2.0f;
    // Folds the 0 to 1 phase into a there-and-back movement: 0.25 and 0.75 both give 0.5, and 0.5
    // gives 1. For a bar 300 wide the moving part is 100 and its left edge runs from 0 to 200, so
    // it never leaves the bar.
    const float sweep = phase < 0.5f ? phase * 2 : (1 - phase) * 2;
    const float chunk = w / 3;
    const float x = p.x + (w - chunk) * sweep;
    dl->AddRectFilled(ImVec2(x, p.y), ImVec2(x + chunk, p.y + size.y), col(t.accent), r);
    ImGui::Dummy(ImVec2(w, size.y));
}

}  // namespace corvantel
