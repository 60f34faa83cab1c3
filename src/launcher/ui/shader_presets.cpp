// The "Shader" row of DISPLAY: the presets under assets/shaders, a picker
// for any other shader file, the folder itself and a way back to none.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/emoji/emoji_text.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_pages.h"

namespace corvantel {

// Sorted by display name after a scan. g_matched is an index into this list, so a change to its
// contents must also clear g_match_known.
std::vector<ShaderPreset> g_shader_presets;

namespace {

namespace fs = std::filesystem;

std::string g_shader_root;
// Kept apart from the string because shader_presets_root_set("") counts as a chosen root although
// the text is empty.
bool g_root_set = false;
std::uint64_t g_scans = 0;
// The folder is walked again when the row comes back after a frame without
// it, or after "Folder" or Browse; walking it every frame would cost a
// folder of thousands of files its whole size in every frame.
bool g_rescan_due = true;
// The last ImGui frame that drew the row. ImGui counts frames up from zero, so -10 can never be
// the frame just before a real one.
int g_row_frame = -10;
// The preset the stored path names, found once per stored text and scan:
// the equivalence test asks the file system twice per preset.
std::string g_matched_for;
// An index into g_shader_presets, or -1 for no match. A miss is cached too, so only g_match_known
// tells whether this value may be used.
int g_matched = -1;
bool g_match_known = false;

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// These two change ASCII letters only, whatever the locale, so the bytes of a UTF-8 name pass
// through untouched.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool hidden_name(const fs::path& name) {
    const std::string s = name.string();
    return !s.empty() && (s[0] == '_' || s[0] == '.');
}

bool preset_extension(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) c = ascii_lower(c);
    return ext == ".glsl" || ext == ".glslp";
}

// Builds the label from the path below the root: only the last extension goes, separators become
// spaces and each word gets a capital. "crt/my-mask_v2.glsl" becomes "Crt My Mask V2". Different
// files can end up with the same label.
std::string display_name(const fs::path& relative) {
    fs::path stem = relative;
    stem.replace_extension();
    std::string name = stem.generic_string();
    for (char& c : name)
        if (c == '-' || c == '/' || c == '_') c = ' ';
    bool start = true;
    for (char& c : name) {
        if (start) c = ascii_upper(c);
        start = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }
    return name;
}

bool regular_entry(const fs::directory_entry& e) {
    std::error_code ec;
    if (!e.is_symlink(ec)) {
        ec.clear();
        return e.is_regular_file(ec);
    }
    ec.clear();
    // A link is taken for what it names; a loop or a dangling one is not.
    return fs::is_regular_file(fs::status(e.path(), ec));
}

bool is_snes(const LauncherModel* m) {
    return m->console_name != nullptr && std::strcmp(m->console_name, "SUPER NINTENDO") == 0;
}

// The path stored when a preset is chosen.
std::string stored_path_for(const LauncherModel* m, const std::string& preset) {
    std::error_code ec;
    // For this console the path is taken relative to the preset root and "assets/shaders" is put
    // in front, so <root>/crt/a.glsl is stored as assets/shaders/crt/a.glsl wherever the root
    // lies. Other consoles store it relative to the working directory.
    const fs::path base = is_snes(m) ? fs::path(shader_presets_root()) : fs::current_path(ec);
    if (ec) return preset;
    const fs::path relative = fs::relative(fs::path(preset), base, ec);
    // With no relative form, as between two Windows drives, the preset's path is stored as the
    // scan gave it.
    if (ec || relative.empty()) return preset;
    return is_snes(m) ? (fs::path("assets/shaders") / relative).generic_string() : relative.generic_string();
}

// Index of the first preset that is the stored file, or -1. `stored` must not be null, as it is
// compared with and copied into a std::string.
int matched_preset(const char* stored) {
    if (g_match_known && g_matched_for == stored) return g_matched;
    g_matched = -1;
    for (std::size_t i = 0; i < g_shader_presets.size(); ++i) {
        if (shader_path_matches(g_shader_presets[i].path.c_str(), stored)) {
            g_matched = static_cast<int>(i);
            break;
        }
    }
    g_matched_for = stored;
    g_match_known = true;
    return g_matched;
}

// Belongs to the widget submitted last, so call it straight after that widget. The "%s" keeps
// percent signs in a path from being read as formats.
void tip(const char* text) {
    if (item_hovered_for(kTooltipDelay)) ImGui::SetTooltip("%s", text);
}

}  // namespace

// Null drops the chosen folder, and the next shader_presets_root() resolves the default again. The
// list itself changes only at the next scan.
void shader_presets_root_set(const char* folder) {
    g_shader_root = folder != nullptr ? folder : "";
    g_root_set = folder != nullptr;
    g_rescan_due = true;
}

// Resolved on first use and then kept. The reference is to the global, so a later
// shader_presets_root_set changes what a caller holding it sees.
const std::string& shader_presets_root() {
    if (!g_root_set) {
        g_shader_root = resolve_asset_path("assets/shaders");
        g_root_set = true;
    }
    return g_shader_root;
}

std::uint64_t shader_scan_count() { return g_scans; }

void scan_shader_presets() {
    // Cleared before the folder is looked at, so a missing root leaves an empty list instead of
    // the old one.
    g_shader_presets.clear();
    g_match_known = false;
    ++g_scans;
    const fs::path root(shader_presets_root());
    std::error_code ec;
    const fs::file_status status = fs::status(root, ec);
    if (status.type() == fs::file_type::none || status.type() == fs::file_type::not_found) return;
    fs::recursive_directory_iterator it(root, ec);
    const fs::recursive_directory_iterator end;
    // increment(ec) reports a failure where ++ would throw. An error ends the walk and the presets
    // found so far are kept. Linked folders are not entered, which is the iterator's default.
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const fs::path name = entry.path().filename();
        if (hidden_name(name)) {
            // Nothing under a folder named "_..." or "..." is taken: do not walk it.
            std::error_code dir_ec;
            if (entry.is_directory(dir_ec) && !entry.is_symlink(dir_ec)) it.disable_recursion_pending();
            continue;
        }
        if (!regular_entry(entry) || !preset_extension(name)) continue;
        // Every entry lies under the root as the walk names it.
        const fs::path relative = entry.path().lexically_relative(root);
        if (relative.empty()) continue;
        // Only the parts below the root are tested, so a root that itself sits under a folder such
        // as ".local" still gives its presets.
        bool hidden = false;
        for (const fs::path& part : relative) hidden |= hidden_name(part);
        if (hidden) continue;
        g_shader_presets.push_back({display_name(relative), entry.path().generic_string()});
    }
    // Plain byte order. "a-b.glsl" and "a_b.glsl" share the label "A B", and std::sort promises no
    // order between such equals.
    std::sort(g_shader_presets.begin(), g_shader_presets.end(),
              [](const ShaderPreset& a, const ShaderPreset& b) { return a.name < b.name; });
}

bool shader_path_matches(const char* preset_path, const char* stored) {
    if (preset_path == nullptr || stored == nullptr || stored[0] == '\0') return false;
    std::error_code ec;
    // Compares the files themselves, not their spelling, so a relative path, an absolute one or a
    // link to the same file all match. The stored text is tried as it stands first, then as an
    // asset path; a missing file is an error and counts as no match.
    if (fs::equivalent(fs::path(preset_path), fs::path(stored), ec) && !ec) return true;
    ec.clear();
    return fs::equivalent(fs::path(preset_path), fs::path(resolve_asset_path(stored)), ec) && !ec;
}

std::string launcher_folder_url(const std::string& folder) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(folder), ec);
    if (ec) absolute = fs::path(folder);
    const std::string path = absolute.generic_string();
    std::string url = "file://";
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : path) {
        // A plain char may be negative, and the shift below would then give an index outside kHex.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

void draw_shader_row(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr || !model->shaders_offered) return;
    LauncherSettings& s = model->settings;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("Shader"));
    ImGui::SameLine(0, theme.space_md);
    const float avail = ImGui::GetContentRegionAvail().x;
    const float gap = theme.space_sm;

    const int frame = ImGui::GetFrameCount();
    // Last drawn in frame 41 and now in 42: the list is kept. Now in 50: the row was away, so the
    // folder is walked again. This must run before `matched` and `preview` are taken, as both
    // refer into the list.
    if (g_rescan_due || frame != g_row_frame + 1) {
        scan_shader_presets();
        g_rescan_due = false;
    }
    g_row_frame = frame;

    const bool has_path = s.shader_preset[0] != '\0';
    const int matched = has_path ? matched_preset(s.shader_preset) : -1;
    const char* preview = matched >= 0 ? g_shader_presets[matched].name.c_str() : (has_path ? "Custom" : "None");

    // What the three buttons and their gaps leave: with 500 available and a gap of 8, 500 - 214 -
    // 24 = 262. The widths repeat those given to the buttons below, so change them together.
    ImGui::SetNextItemWidth(std::max(120.0f, avail - 78 - 72 - 64 - 3 * gap));
    if (ImGui::BeginCombo("##shader_preset", preview)) {
        if (ImGui::Selectable(ui_text("None"), !has_path)) launcher_shader_clear(model);
        // Submits only the rows in view, which keeps an open list cheap with thousands of presets.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(g_shader_presets.size()));
        int chosen = -1;
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                // ImGui derives an item's ID from its label; the index keeps presets with equal
                // labels apart.
                ImGui::PushID(i);
                if (ImGui::Selectable(g_shader_presets[i].name.c_str(), i == matched)) chosen = i;
                if (item_hovered_for(kTooltipDelay)) ImGui::SetTooltip("%s", g_shader_presets[i].path.c_str());
                ImGui::PopID();
            }
        }
        if (chosen >= 0) {
            launcher_shader_set(model, stored_path_for(model, g_shader_presets[chosen].path).c_str());
        } else if (has_path && matched < 0) {
            // Shows that a path is set which none of the listed presets matches. It is disabled
            // because there is nothing to choose.
            ImGui::Selectable(ui_text("Custom"), true, ImGuiSelectableFlags_Disabled);
        }
        ImGui::EndCombo();
    }
    if (has_path) tip(s.shader_preset);

    ImGui::SameLine(0, gap);
    if (ImGui::Button(ui_text("Browse##shader"), ImVec2(78, 30))) {
        g_rescan_due = true;
        // The callback holds the raw model pointer, so the model must outlive the request. A null
        // path leaves the setting alone, and a picked path is handed on as it came, without
        // stored_path_for.
        request_open_file(model, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)",
                          [model](const char* path) {
                              if (path != nullptr) launcher_shader_set(model, path);
                              g_rescan_due = true;
                          });
    }
    ImGui::SameLine(0, gap);
    if (ImGui::Button(ui_text("Folder##shader"), ImVec2(72, 30))) {
        std::error_code ec;
        // Lets the button work before the folder exists. The error is not looked at here because
        // the is_directory test below decides whether to open anything.
        fs::create_directories(fs::path(shader_presets_root()), ec);
        // This ImGui has no open-in-shell hook: the desktop's URL handler
        // opens the folder instead.
        std::error_code dir_ec;
        if (fs::is_directory(fs::path(shader_presets_root()), dir_ec))
            launcher_open_url(launcher_folder_url(shader_presets_root()).c_str());
        g_rescan_due = true;
    }
    tip("Open assets/shaders to add presets.");
    ImGui::SameLine(0, gap);
    // has_path was read once at the top, so Begin and End stay paired even when Clear empties the
    // setting between them.
    if (!has_path) ImGui::BeginDisabled();
    if (ImGui::Button(ui_text("Clear##shader"), ImVec2(64, 30))) launcher_shader_clear(model);
    if (!has_path) ImGui::EndDisabled();
}

}  // namespace corvantel
