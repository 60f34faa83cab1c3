// Files and folders a mod feature needs from the user's own disk: one picker
// request per resource, the chain of prompts after a feature is switched on,
// the features page's "Files" section and the lobby's "Mod files needed".
#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "launcher/emoji/emoji_text.h"
#include "launcher/mods/mod_list_filters.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_pages.h"

namespace corvantel {
namespace {

// Upper bound on how many resources are walked, whatever count the table reports; the Files
// section repeats that walk on every frame.
constexpr std::int32_t kMaxResources = 1024;

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

void colored(ThemeColor c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A wrap position of 0 makes ImGui wrap at the window's right edge.
void colored_wrapped(ThemeColor c, const char* text, float wrap = 0) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    ImGui::PushTextWrapPos(wrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Texts of a manifest reach the pickers without control characters (a line
// feed or escape in a title or pattern is no part of a name).
std::string printable(const char* text) {
    std::string out;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
        // test below would drop every UTF-8 letter outside ASCII.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) continue;
        out += *p;
    }
    return out;
}

// Must hold before read_resource or the count is used, because those calls go through the function
// pointers without another check.
bool has_resource_entries(const ::LauncherModOps* ops) {
    return mod_ops_resource_count_fn(ops) != nullptr && mod_ops_get_resource_fn(ops) != nullptr &&
           mod_ops_set_resource_fn(ops) != nullptr;
}

// A negative count passes through unchanged; the callers' loops then run zero times.
std::int32_t capped(std::int32_t n) { return n < kMaxResources ? n : kMaxResources; }

// The record is zeroed first, so a field the table leaves alone reads as empty or 0, and sealed
// afterwards, so its texts can be used as C strings. On false, callers skip that index and go on
// with the next.
bool read_resource(const ::LauncherModOps* ops, const char* package_id, const char* feature_id, std::int32_t index,
                   QuenloLauncherCModPathResource& out) {
    std::memset(&out, 0, sizeof out);
    if (mod_ops_get_resource_fn(ops)(ops->user_data, package_id, feature_id, index, &out) == 0) return false;
    mod_record_seal(out);
    return true;
}

// The format must contain exactly one %s. A long name is cut so that the result has at most 511
// bytes.
std::string formatted(const char* format, const char* name) {
    char text[512];
    std::snprintf(text, sizeof text, format, name);
    return text;
}

// Both kinds of slash separate, so "C:\mods\a.bin" gives "a.bin". A path without one comes back
// whole. The result points into path and lives only as long as it does.
const char* last_component(const char* path) {
    const char* last = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') last = p + 1;
    }
    return last;
}

void open_folder(LauncherModel* model, const QuenloLauncherCModPathResource& r) {
    std::string url;
    std::string error;
    if (launcher_folder_url(r.path, url, error)) {
        // The opener reports success with 0. Any other result is turned into an error text,
        // because the last line of this function decides by that text alone whether to report a
        // failure.
        if (g_launcher_url_opener(url.c_str()) != 0) {
            const char* sdl = SDL_GetError();
            error = (sdl != nullptr && sdl[0] != '\0') ? sdl : "The system folder opener failed.";
        } else {
            mod_set_status(model, formatted("%s opened.", r.name).c_str());
        }
    }
    if (!error.empty()) mod_set_status(model, ("Could not open folder: " + error).c_str());
}

// The lobby dialog's state.
bool g_lobby_open = false;
// The missing files as of the last drawn frame, joined into one string. draw_lobby_mod_files_modal
// compares against it to notice new entries.
std::string g_lobby_key;

}  // namespace

std::vector<std::string> mod_resource_patterns(const char* extensions) {
    std::vector<std::string> out;
    std::string piece;
    for (const char* p = extensions; p != nullptr; ++p) {
        // The NUL is handled like a comma, so the last piece, which has no comma behind it, is
        // kept too: "*.bin,,*.iso" gives "*.bin" and "*.iso". Blanks around a piece are not
        // trimmed.
        if (*p == ',' || *p == '\0') {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
            if (*p == '\0') break;
            continue;
        }
        piece += *p;
    }
    return out;
}

// The comparison is exact and case-sensitive; any other kind, an empty one included, is treated as
// a file.
bool mod_resource_is_folder(const QuenloLauncherCModPathResource& resource) {
    const std::string kind = mod_field(resource.kind);
    return kind == "directory" || kind == "folder";
}

// Without a table or its set entry no picker opens, and done is not called either.
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const QuenloLauncherCModPathResource& resource, ModResourceDone done) {
    if (model == nullptr || model->mod_ops == nullptr || mod_ops_set_resource_fn(model->mod_ops) == nullptr) return;
    const ::LauncherModOps* ops = model->mod_ops;
    // The callback owns copies of all these texts, since callers pass a record that is a local of
    // their loop and may be gone when the picker answers.
    std::string pkg = package_id != nullptr ? package_id : "";
    std::string feat = feature_id != nullptr ? feature_id : "";
    std::string id = mod_field(resource.id);
    std::string name = mod_field(resource.name);
    auto on_done = [model, ops, pkg, feat, id, name, done = std::move(done)](const char* path) {
        bool accepted = false;
        if (path != nullptr) {
            accepted = mod_ops_set_resource_fn(ops)(ops->user_data, pkg.c_str(), feat.c_str(), id.c_str(), path) == 1;
            if (accepted) {
                mod_set_status(model, formatted("%s verified. Changes apply on PLAY.", name.c_str()).c_str());
            } else {
                mod_report_failure(model);
            }
        }
        // Runs after the status has been set, so a status set by done replaces the one above. It
        // sees three outcomes: a path with true, a path with false when the table refused it, and
        // null with false when nothing was chosen.
        if (done) done(path, accepted);
    };
    // Only what the picker shows is cleaned. The id goes back to the table unchanged, because the
    // table has to recognise it.
    const std::string title = printable(name.c_str());
    if (mod_resource_is_folder(resource)) {
        request_folder(model, title.c_str(), std::move(on_done));
        return;
    }
    std::vector<std::string> patterns;
    for (const std::string& p : mod_resource_patterns(mod_field(resource.extensions).c_str())) {
        std::string clean = printable(p.c_str());
        // A piece made up only of control characters is empty by now and is dropped like the empty
        // pieces before it.
        if (!clean.empty()) patterns.push_back(std::move(clean));
    }
    const std::string filter = printable(mod_field(resource.filter_description).c_str());
    request_open_file(model, title.c_str(), std::move(patterns), filter.empty() ? nullptr : filter.c_str(),
                      std::move(on_done));
}

// Opens at most one picker per call; the answer's callback calls this again from the next index.
// With resource 0 set and 1 and 2 missing, the first call asks for 1, and once that is accepted
// the second asks for 2.
void prompt_missing_mod_resources(LauncherModel* model, const std::string& package_id, const std::string& feature_id,
                                  int first) {
    if (model == nullptr || model->mod_ops == nullptr || !has_resource_entries(model->mod_ops)) return;
    const ::LauncherModOps* ops = model->mod_ops;
    const std::int32_t count =
        capped(mod_ops_resource_count_fn(ops)(ops->user_data, package_id.c_str(), feature_id.c_str()));
    for (std::int32_t i = first < 0 ? 0 : first; i < count; ++i) {
        QuenloLauncherCModPathResource r;
        if (!read_resource(ops, package_id.c_str(), feature_id.c_str(), i, r)) continue;
        // Optional resources and those that already have a path are passed over, so a chain
        // started again asks only for what is still open.
        if (r.required == 0 || r.path[0] != '\0') continue;
        const std::string name = r.name;
        pick_mod_feature_resource(
            model, package_id.c_str(), feature_id.c_str(), r,
            [model, package_id, feature_id, i, name](const char* path, bool accepted) {
                // Only an accepted choice continues the chain. After a refused one it stops and
                // leaves the failure text that the picker's callback has just set.
                if (accepted) {
                    prompt_missing_mod_resources(model, package_id, feature_id, i + 1);
                } else if (path == nullptr) {
                    mod_set_status(
                        model, formatted("%s not selected. Select it under Files before PLAY.", name.c_str()).c_str());
                }
            });
        // Going on with the loop would request a second picker before the first has answered.
        return;
    }
}

void draw_mod_resource_files(LauncherModel* model, const LauncherTheme& theme, const QuenloLauncherCModFeature& f) {
    if (model == nullptr || model->mod_ops == nullptr || !has_resource_entries(model->mod_ops)) return;
    const ::LauncherModOps* ops = model->mod_ops;
    const std::int32_t count = capped(mod_ops_resource_count_fn(ops)(ops->user_data, f.package_id, f.id));
    // A feature without resources gets no heading or separator.
    if (count <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    colored(theme.accent, ui_text("Files"));
    for (std::int32_t i = 0; i < count; ++i) {
        QuenloLauncherCModPathResource r;
        if (!read_resource(ops, f.package_id, f.id, i, r)) continue;
        // Rows share button labels such as "Select file", so each needs its own ID scope.
        // Unreadable rows are skipped before this push, which keeps it paired with the PopID at
        // the end.
        ImGui::PushID(r.id);
        if (r.required != 0) {
            ImGui::TextUnformatted(r.name);
        } else {
            ImGui::Text("%s %s", r.name, ui_text("(optional)"));
        }
        if (r.description[0] != '\0') colored_wrapped(theme.text, r.description);
        const bool has_path = r.path[0] != '\0';
        // Verified wins over everything else. An unverified resource is a warning when it is
        // required or has a path; an optional one without a path is merely dim.
        const ThemeColor status = r.verified != 0                 ? theme.highlight
                                  : (r.required != 0 || has_path) ? theme.warn
                                                                  : theme.text_dim;
        colored(status, r.status_text[0] != '\0' ? r.status_text : ui_text("Not selected"));
        if (has_path) {
            colored(theme.text_dim, last_component(r.path));
            // The path goes in as an argument, not as the format, so a percent sign in it is shown
            // as it is.
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
        }
        const bool folder = mod_resource_is_folder(r);
        const char* button =
            folder ? (has_path ? "Change folder" : "Select folder") : (has_path ? "Change file" : "Select file");
        if (ImGui::Button(ui_text(button))) pick_mod_feature_resource(model, f.package_id, f.id, r);
        // Only an optional resource can be cleared; a required one can just be exchanged for
        // another.
        if (r.required == 0 && has_path) {
            ImGui::SameLine();
            if (ImGui::Button(ui_text("Clear selection"))) {
                // An empty path is the request to clear the selection. The rest of this row still
                // uses the old record; the next frame reads the new state.
                if (mod_ops_set_resource_fn(ops)(ops->user_data, f.package_id, f.id, r.id, "") == 1) {
                    mod_set_status(model, formatted("%s selection cleared. Changes apply on PLAY.", r.name).c_str());
                } else {
                    mod_report_failure(model);
                }
            }
        }
        if (folder && has_path) {
            ImGui::SameLine();
            if (ImGui::Button(ui_text("Open folder"))) open_folder(model, r);
        }
        ImGui::PopID();
        ImGui::Spacing();
    }
}

// With the key emptied as well, the next list that has entries counts as grown and opens the
// dialog again.
void lobby_mod_files_modal_reset() {
    g_lobby_open = false;
    g_lobby_key.clear();
}

bool lobby_mod_files_modal_open() { return g_lobby_open; }

void draw_lobby_mod_files_modal(LauncherModel* model, const LauncherTheme& theme,
                                const std::vector<LobbyModResource>& entries, bool is_host) {
    std::string key;
    for (const LobbyModResource& e : entries) {
        key += e.package_id + "/" + e.feature_id + "/" + mod_field(e.resource.id) + ";";
    }
    // Nothing is missing and nothing was missing before, so there is no change to track.
    if (entries.empty() && g_lobby_key.empty()) {
        g_lobby_open = false;
    } else {
        // It opens by itself only when the list of missing files grows.
        if (key != g_lobby_key && key.size() > g_lobby_key.size()) g_lobby_open = true;
        // Stored after the comparison, whether or not the dialog opened. Going from "a/b/c;" to
        // "a/b/c;a/b/d;" takes the key from 6 to 12 characters and opens it; going back to 6 does
        // not, and neither does an unchanged list.
        g_lobby_key = key;
        if (entries.empty()) g_lobby_open = false;
    }
    constexpr const char* kName = "Mod files needed";
    // While the built-in picker is open the popup is not opened, but the flag stays set, so the
    // dialog comes back once the picker has closed.
    if (g_lobby_open && !builtin_picker.open && !ImGui::IsPopupOpen(kName)) ImGui::OpenPopup(kName);
    // ImGui clears g_lobby_open through this pointer when the user closes the window from its
    // title bar. EndPopup may only be called when this returns true, hence the early return.
    if (!ImGui::BeginPopupModal(kName, &g_lobby_open, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    ImGui::TextUnformatted(is_host ? "Mods enabled for this lobby use files from your own copy of other games. Select "
                                     "them before you start the match."
                                   : "The host enabled mods that use files from your own copy of other games. Select "
                                     "them so the match can start.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    for (const LobbyModResource& e : entries) {
        // Sealing writes to the record, and the caller's list is const, so each row works on a
        // copy.
        QuenloLauncherCModPathResource r = e.resource;
        mod_record_seal(r);
        // The resource id alone could occur in two packages or features; the three parts together
        // keep the rows' buttons apart.
        ImGui::PushID((e.package_id + "/" + e.feature_id + "/" + r.id).c_str());
        ImGui::Separator();
        ImGui::TextUnformatted(r.name);
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
        ImGui::Text("(%s)", e.package_name.c_str());
        ImGui::PopStyleColor();
        if (r.description[0] != '\0') {
            ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
            ImGui::TextUnformatted(r.description);
            ImGui::PopTextWrapPos();
            ImGui::PopStyleColor();
        }
        colored(theme.warn, r.status_text[0] != '\0' ? r.status_text : "Not selected");
        if (ImGui::Button(r.path[0] != '\0' ? "Change file" : "Select file")) {
            // The choice does not alter entries. The row goes away only when the caller passes a
            // list without it.
            pick_mod_feature_resource(model, e.package_id.c_str(), e.feature_id.c_str(), r);
        }
        ImGui::PopID();
    }
    ImGui::Separator();
    ImGui::Spacing();
    if (ImGui::Button("Later", ImVec2(120, 0))) {
        // The flag has to be cleared along with the popup, or the next frame would open it again.
        // The key is kept, so the same list does not bring the dialog back.
        g_lobby_open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace corvantel
