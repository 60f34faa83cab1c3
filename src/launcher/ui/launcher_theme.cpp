/*
 * Turns a platform code into a complete set of colours and sizes, and writes such a set into an
 * ImGui style. The code picks a ThemeSet, whose number selects a row of the colour table; the
 * status colours and the metrics that do not vary by console are added on top. Separately, one
 * global pointer publishes the theme in use, so that drawing code can reach it without being
 * passed it. That pointer does not own the theme.
 */
#include "launcher/ui/launcher_theme.h"

#include <imgui.h>

namespace corvantel {
namespace {

struct RGB {
    float r, g, b;
};

// One colour set: bg, bg_mid, panel, card, frame, frame_hover, border,
// accent, accent_dark, accent_text, highlight, text, text_dim, scanlines.
struct ThemeRow {
    // kRows fills these by position. Thirteen of the fields share one type, so swapping two of
    // them here still compiles and silently exchanges their colours in every row.
    RGB bg, bg_mid, panel, card, frame, frame_hover, border, accent, accent_dark, accent_text, highlight, text,
        text_dim;
    // Used as a switch: any non-zero value makes draw_launcher_backdrop lay dark lines over the
    // window.
    std::int32_t scanlines;
};

constexpr RGB kWhite{1, 1, 1};
constexpr RGB kViolet{0.604f, 0.361f, 1};

// Indexed by the numeric value of ThemeSet, so the rows must keep the enum's order: kGba is row 0,
// kDefault is row 8. A new set needs its enumerator and its row at the same position.
constexpr ThemeRow kRows[] = {
    // GBA
    {{0.047f, 0.043f, 0.09f},
     {0.082f, 0.075f, 0.145f},
     {0.094f, 0.086f, 0.165f},
     {0.145f, 0.133f, 0.247f},
     {0.118f, 0.11f, 0.2f},
     {0.161f, 0.149f, 0.271f},
     {0.204f, 0.188f, 0.325f},
     {0.463f, 0.427f, 0.945f},
     {0.325f, 0.29f, 0.741f},
     kWhite,
     {0.463f, 0.427f, 0.945f},
     {0.922f, 0.918f, 0.957f},
     {0.525f, 0.51f, 0.647f},
     0},
    // GBC
    {{0.055f, 0.039f, 0.063f},
     {0.09f, 0.063f, 0.102f},
     {0.102f, 0.071f, 0.114f},
     {0.157f, 0.106f, 0.176f},
     {0.129f, 0.09f, 0.145f},
     {0.18f, 0.125f, 0.204f},
     {0.235f, 0.161f, 0.263f},
     {0.859f, 0.239f, 0.616f},
     {0.643f, 0.157f, 0.451f},
     kWhite,
     kViolet,
     {0.937f, 0.918f, 0.945f},
     {0.596f, 0.541f, 0.62f},
     0},
    // GB
    {{0.043f, 0.055f, 0.031f},
     {0.071f, 0.09f, 0.051f},
     {0.082f, 0.102f, 0.059f},
     {0.122f, 0.153f, 0.086f},
     {0.098f, 0.125f, 0.071f},
     {0.141f, 0.176f, 0.098f},
     {0.18f, 0.22f, 0.125f},
     {0.545f, 0.675f, 0.059f},
     {0.376f, 0.51f, 0.098f},
     {0.043f, 0.055f, 0.031f},
     kViolet,
     {0.914f, 0.929f, 0.878f},
     {0.545f, 0.573f, 0.475f},
     0},
    // GE
    {{0.035f, 0.047f, 0.075f},
     {0.059f, 0.082f, 0.129f},
     {0.067f, 0.094f, 0.149f},
     {0.106f, 0.153f, 0.235f},
     {0.082f, 0.114f, 0.176f},
     {0.122f, 0.173f, 0.263f},
     {0.149f, 0.204f, 0.298f},
     {0.09f, 0.635f, 0.902f},
     {0.055f, 0.451f, 0.702f},
     kWhite,
     {0.09f, 0.635f, 0.902f},
     {0.914f, 0.929f, 0.961f},
     {0.498f, 0.545f, 0.643f},
     1},
    // NDS
    {{0.035f, 0.043f, 0.055f},
     {0.059f, 0.071f, 0.086f},
     {0.075f, 0.086f, 0.102f},
     {0.114f, 0.133f, 0.157f},
     {0.094f, 0.11f, 0.129f},
     {0.133f, 0.165f, 0.192f},
     {0.204f, 0.235f, 0.267f},
     {0.078f, 0.788f, 0.886f},
     {0.047f, 0.553f, 0.667f},
     {0.02f, 0.043f, 0.055f},
     {0.329f, 0.573f, 0.929f},
     {0.925f, 0.941f, 0.957f},
     {0.557f, 0.596f, 0.639f},
     0},
    // N64
    {{0.075f, 0.078f, 0.086f},
     {0.106f, 0.11f, 0.122f},
     {0.098f, 0.102f, 0.114f},
     {0.145f, 0.153f, 0.169f},
     {0.125f, 0.129f, 0.145f},
     {0.176f, 0.184f, 0.204f},
     {0.204f, 0.212f, 0.235f},
     {0.878f, 0.227f, 0.184f},
     {0.686f, 0.145f, 0.114f},
     kWhite,
     {0.204f, 0.451f, 0.878f},
     {0.929f, 0.933f, 0.945f},
     {0.541f, 0.557f, 0.596f},
     0},
    // NES
    {{0.051f, 0.055f, 0.063f},
     {0.086f, 0.094f, 0.106f},
     {0.098f, 0.106f, 0.118f},
     {0.149f, 0.161f, 0.18f},
     {0.125f, 0.137f, 0.153f},
     {0.173f, 0.188f, 0.212f},
     {0.2f, 0.216f, 0.239f},
     {0.898f, 0.196f, 0.153f},
     {0.659f, 0.118f, 0.09f},
     kWhite,
     {0.898f, 0.196f, 0.153f},
     {0.925f, 0.925f, 0.933f},
     {0.541f, 0.557f, 0.588f},
     1},
    // PS
    {{0.039f, 0.047f, 0.078f},
     {0.063f, 0.078f, 0.122f},
     {0.071f, 0.094f, 0.149f},
     {0.11f, 0.153f, 0.251f},
     {0.086f, 0.114f, 0.18f},
     {0.129f, 0.176f, 0.271f},
     {0.157f, 0.196f, 0.282f},
     {0.18f, 0.49f, 1},
     {0.102f, 0.353f, 0.839f},
     kWhite,
     {0.18f, 0.49f, 1},
     {0.91f, 0.925f, 0.961f},
     {0.494f, 0.541f, 0.639f},
     0},
    // default
    {{0.039f, 0.051f, 0.086f},
     {0.071f, 0.09f, 0.145f},
     {0.078f, 0.102f, 0.157f},
     {0.125f, 0.165f, 0.243f},
     {0.106f, 0.137f, 0.208f},
     {0.145f, 0.188f, 0.278f},
     {0.169f, 0.208f, 0.314f},
     kViolet,
     {0.431f, 0.247f, 0.812f},
     kWhite,
     kViolet,
     {0.925f, 0.933f, 0.965f},
     {0.529f, 0.565f, 0.659f},
     1},
};

ThemeColor opaque(RGB c) { return {c.r, c.g, c.b, 1.0f}; }

// Changes ASCII letters only, so the result does not depend on the locale, and a negative char
// passes through unchanged, which std::tolower does not allow.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

const LauncherTheme* g_active_theme = nullptr;

}  // namespace

// Matches on the first two or three characters, ignoring case, and disregards what follows. "GBA"
// gives kGba, "gb" and "gbx" both give kGb, "psp" gives kPs, and "snes" gives kDefault because no
// rule starts with s.
ThemeSet launcher_theme_set_for(const char* code) {
    if (code == nullptr || code[0] == '\0') return ThemeSet::kDefault;
    const char c0 = lower(code[0]);
    // Reading code[1] is within the string because code[0] is known not to be the end; for a
    // one-letter code this is the terminator.
    const char c1 = lower(code[1]);
    // Reading code[2] is safe only while code[1] is not the end.
    const char c2 = c1 != '\0' ? lower(code[2]) : '\0';
    if (c0 == 'p') return c1 == 's' ? ThemeSet::kPs : ThemeSet::kDefault;
    if (c0 == 'g' && c1 == 'b') {
        if (c2 == 'a') return ThemeSet::kGba;
        if (c2 == 'c') return ThemeSet::kGbc;
        // Reached with any other third character, including none, so the two longer codes have to
        // be tested first.
        return ThemeSet::kGb;
    }
    if (c0 == 'g' && c1 == 'e') return ThemeSet::kGe;
    if (c0 == 'n') {
        if (c1 == 'd' && c2 == 's') return ThemeSet::kNds;
        if (code[1] == '6' && code[2] == '4') return ThemeSet::kN64;
        if (c1 == 'e' && c2 == 's') return ThemeSet::kNes;
    }
    return ThemeSet::kDefault;
}

// The set must be one of the enumerators, because it indexes the table without a range check.
LauncherTheme launcher_theme_make(ThemeSet set) {
    const ThemeRow& row = kRows[static_cast<int>(set)];
    LauncherTheme t{};
    t.bg = opaque(row.bg);
    t.bg_mid = opaque(row.bg_mid);
    t.panel = opaque(row.panel);
    t.card = opaque(row.card);
    t.frame = opaque(row.frame);
    t.frame_hover = opaque(row.frame_hover);
    t.border = opaque(row.border);
    t.accent = opaque(row.accent);
    t.accent_dark = opaque(row.accent_dark);
    t.accent_text = opaque(row.accent_text);
    t.highlight = opaque(row.highlight);
    t.text = opaque(row.text);
    t.text_dim = opaque(row.text_dim);
    // These four colours are the same for every console, so success, warning and keyboard focus
    // look alike whichever theme is active.
    t.ok = {0.275f, 0.89f, 0.608f, 1.0f};
    t.warn = {0.961f, 0.698f, 0.235f, 1.0f};
    t.focus = {0.22f, 0.882f, 0.902f, 1.0f};
    t.scanline = {0.0f, 0.0f, 0.0f, 0.18f};
    t.space_xs = 4;
    t.space_sm = 8;
    t.space_md = 16;
    t.space_lg = 24;
    t.frame_rounding = 6;
    t.panel_rounding = 14;
    t.font_size = 18;
    t.focus_thickness = 2.5f;
    t.scanlines = row.scanlines;
    return t;
}

// Replaces the caller's whole style, so anything set on it earlier is lost. The dark palette goes
// in first because only some colour slots are assigned below; the others, such as the title bar's,
// keep their dark values.
void launcher_theme_apply_style(const LauncherTheme& t, ImGuiStyle* out) {
    ImGuiStyle s;
    ImGui::StyleColorsDark(&s);
    s.WindowPadding = ImVec2(t.space_lg, t.space_lg);
    s.WindowRounding = t.panel_rounding;
    s.ChildRounding = t.panel_rounding;
    s.ChildBorderSize = 1;
    s.FrameBorderSize = 1;
    s.FramePadding = ImVec2(t.space_md, t.space_sm);
    s.ItemSpacing = ImVec2(t.space_md, t.space_sm);
    s.FrameRounding = t.frame_rounding;
    s.GrabRounding = t.frame_rounding;
    ImVec4* c = s.Colors;
    c[ImGuiCol_Text] = vec(t.text);
    c[ImGuiCol_TextDisabled] = vec(t.text_dim);
    c[ImGuiCol_WindowBg] = vec(t.bg);
    c[ImGuiCol_ChildBg] = c[ImGuiCol_PopupBg] = c[ImGuiCol_ScrollbarBg] = vec(t.panel);
    c[ImGuiCol_Border] = c[ImGuiCol_ScrollbarGrab] = c[ImGuiCol_Separator] = vec(t.border);
    c[ImGuiCol_FrameBg] = c[ImGuiCol_Button] = vec(t.frame);
    // The hovered and active frame share one colour, so a text field does not change shade when it
    // is pressed.
    c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = c[ImGuiCol_ScrollbarGrabHovered] =
        c[ImGuiCol_ButtonHovered] = c[ImGuiCol_Header] = c[ImGuiCol_HeaderHovered] = vec(t.frame_hover);
    c[ImGuiCol_CheckMark] = c[ImGuiCol_ButtonActive] = c[ImGuiCol_HeaderActive] = vec(t.accent);
    // This ImGui has no link colour of its own; the link widget reads the
    // theme's highlight directly. Its navigation cursor is NavHighlight.
    c[ImGuiCol_NavHighlight] = vec(t.focus);
    *out = s;
}

const LauncherTheme* launcher_active_theme() { return g_active_theme; }
// Keeps only the pointer. The caller's theme must outlive its time as the active one; setting null
// afterwards sends the widgets back to their default theme.
void launcher_set_active_theme(const LauncherTheme* theme) { g_active_theme = theme; }

}  // namespace corvantel
