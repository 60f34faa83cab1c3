// The installed-packages page: install, search, the list of packages and a
// detail pane with the version switch (rollback) and "Remove".
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/emoji/emoji_text.h"
#include "launcher/mods/mod_list_filters.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/mod_pages.h"

namespace corvantel {
namespace {

// A table may claim any count; the page reads no more than these.
constexpr std::int32_t kMaxPackages = 65536;
// Limits the versions in the combo and the options of one package, each on its own.
constexpr std::int32_t kMaxRows = 1024;

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Prints without formatting, so names and status texts from a package may contain percent signs.
void colored(ThemeColor c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Only ASCII letters are folded, so other letters match in their typed case alone.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Clears the record before the table fills it and seals it afterwards. A false answer leaves an
// unsealed record that callers must skip.
bool read_package(const ::LauncherModOps* ops, std::int32_t index, QuenloLauncherCModPackage& out) {
    std::memset(&out, 0, sizeof out);
    if (ops->get_package(ops->user_data, index, &out) == 0) return false;
    mod_record_seal(out);
    return true;
}

// Sets no lower bound; a negative count simply ends the loops at once.
std::int32_t capped(std::int32_t n, std::int32_t cap) { return n < cap ? n : cap; }

// The table index of the package with this id, or -1 when it left the list.
std::int32_t package_index_of(const ::LauncherModOps* ops, const char* id) {
    const std::int32_t count = capped(ops->package_count(ops->user_data), kMaxPackages);
    for (std::int32_t i = 0; i < count; ++i) {
        QuenloLauncherCModPackage p;
        // A package that cannot be read is passed over, so one bad entry does not end the search.
        if (read_package(ops, i, p) && std::strcmp(p.id, id) == 0) return i;
    }
    return -1;
}

// Drawn ahead of the list, so the text typed here filters the list in the same frame.
void draw_top_row(LauncherModel* model, const LauncherTheme& theme) {
    char label[96];
    copy_text_utf8(label, sizeof label,
                   (std::string(ui_text("Install")) + " " + mod_package_extension(model->mod_ops)).c_str());
    if (ImGui::Button(label)) request_mod_install(model);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    ImGui::InputTextWithHint("##mod_search", ui_text("Search mods and options..."), model->mod_search,
                             sizeof model->mod_search);
    // Here the status follows the search field on the same line.
    if (model->mod_status[0] != '\0') {
        ImGui::SameLine();
        colored(theme.warn, model->mod_status);
    }
    ImGui::Spacing();
}

// Draws the packages in table order and then corrects the selection. In feature mode the enabled
// mark is left out, matching draw_detail, which has no enable box then.
void draw_list(LauncherModel* model, const LauncherTheme& theme, bool feature_mode) {
    const ::LauncherModOps* ops = model->mod_ops;
    const std::int32_t count = capped(ops->package_count(ops->user_data), kMaxPackages);
    // Returns before the selection is touched.
    if (count < 1) {
        colored(theme.text_dim, ui_text("No matching packages."));
        return;
    }
    bool selected_visible = false;
    std::int32_t first_visible = -1;
    bool drawn = false;
    for (std::int32_t i = 0; i < count; ++i) {
        QuenloLauncherCModPackage p;
        // Packages that are not shown are skipped before the notes below, so the selection can
        // never be moved onto one.
        if (!read_package(ops, i, p) || !launcher_mod_package_shown(ops, p.id)) continue;
        if (i == model->mod_selected_package) selected_visible = true;
        if (first_visible < 0) first_visible = i;
        // Comes after those notes, so a selected package hidden by the search still counts as
        // visible.
        if (!mod_package_matches(model->mod_search, p)) continue;
        ImGui::PushID(i);
        // Gives the name above the version, such as "Sound Pack" above "1.2  [enabled]".
        std::string text = std::string(p.name) + "\n" + p.version;
        if (!feature_mode) text += std::string("  ") + (p.enabled != 0 ? "[enabled]" : "[disabled]");
        char label[196];
        copy_text_utf8(label, sizeof label, text.c_str());
        if (ImGui::Selectable(label, i == model->mod_selected_package, 0, ImVec2(0, 52))) {
            model->mod_selected_package = i;
        }
        // The status sits below the row it belongs to and is shown only if the package needs
        // attention.
        if (p.needs_attention != 0) colored(theme.warn, p.status);
        ImGui::PopID();
        drawn = true;
    }
    // Also covers a table whose packages are all hidden or unreadable.
    if (!drawn) colored(theme.text_dim, ui_text("No matching packages."));
    // The search alone never moves the selection.
    if (first_visible >= 0 && !selected_visible) model->mod_selected_package = first_visible;
}

// Needs the three version entries of the table, which draw_detail tests before calling.
void draw_version_combo(LauncherModel* model, const QuenloLauncherCModPackage& p) {
    const ::LauncherModOps* ops = model->mod_ops;
    ImGui::SetNextItemWidth(170);
    const bool open = ImGui::BeginCombo("##mod_version", p.version);
    // Asked before the entries are drawn, because each of them would become the last item in turn.
    const bool hovered = ImGui::IsItemHovered();
    if (open) {
        // The versions are read only while the combo is open.
        const std::int32_t n = capped(ops->package_version_count(ops->user_data, p.id), kMaxRows);
        for (std::int32_t i = 0; i < n; ++i) {
            QuenloLauncherCModVersion v;
            std::memset(&v, 0, sizeof v);
            if (ops->get_package_version(ops->user_data, p.id, i, &v) == 0) continue;
            mod_record_seal(v);
            ImGui::PushID(i);
            // The choice is handed to the table by version text, not by index. The preview follows
            // once the package is read again next frame.
            if (ImGui::Selectable(v.version, v.active != 0) &&
                ops->select_package_version(ops->user_data, p.id, v.version) == 0) {
                mod_report_failure(model);
            }
            if (v.active != 0) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        // EndCombo may be called only if BeginCombo answered true.
        ImGui::EndCombo();
    }
    if (hovered) ImGui::SetTooltip("%s", ui_text("Select an installed version (rollback)"));
}

// Removes the one version the detail pane shows, then finds out where the package is now, since a
// removal can shift the table's indices.
void remove_version(LauncherModel* model, const QuenloLauncherCModPackage& p) {
    const ::LauncherModOps* ops = model->mod_ops;
    // Only an answer of exactly 1 counts as success here; the other calls on this page accept
    // anything but 0.
    if (ops->remove_version == nullptr || ops->remove_version(ops->user_data, p.id, p.version) != 1) {
        mod_report_failure(model);
        return;
    }
    // The pane stays on the package while it is still listed; only when its
    // last version went does the selection move.
    const std::int32_t still = package_index_of(ops, p.id);
    if (still >= 0) {
        model->mod_selected_package = still;
    } else if (model->mod_selected_package > 0) {
        // Goes to the entry before: a lost selection of 3 becomes 2, and 0 stays 0. If that
        // package is not shown, draw_list picks the first visible one on its next pass.
        --model->mod_selected_package;
    }
}

// Called each frame while the package is removable and draws nothing while the popup is closed.
// Its title has to equal the one given to OpenPopup in draw_detail, since ImGui finds the popup by
// that text.
void draw_remove_modal(LauncherModel* model, const QuenloLauncherCModPackage& p) {
    if (!ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextWrapped("Remove %s %s from this installation?", p.name, p.version);
    if (ImGui::Button(ui_text("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button("Remove", ImVec2(110, 0))) {
        // `p` is a copy held by draw_detail, so its texts stay valid after the package has left
        // the table.
        remove_version(model, p);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws the options of the whole package. They are read by the index of the selected package,
// while choices and writes go by package id and option id.
void draw_package_options(LauncherModel* model, const QuenloLauncherCModPackage& p, const LauncherTheme& theme) {
    const ::LauncherModOps* ops = model->mod_ops;
    std::string last_group;
    for (std::int32_t i = 0; i < capped(p.option_count, kMaxRows); ++i) {
        // The entry is optional; without it the package shows no options.
        if (ops->get_package_option == nullptr) break;
        QuenloLauncherCModOption option;
        std::memset(&option, 0, sizeof option);
        if (ops->get_package_option(ops->user_data, model->mod_selected_package, i, &option) == 0) continue;
        mod_record_seal(option);
        // Reuses the package search for one option: in a copy, name and description are replaced
        // by the option's label, description and group. The query "volume" so keeps an option
        // labelled "Master Volume". The package's id and author stay in the copy, so a query that
        // matches those keeps all of its options.
        if (model->mod_search[0] != '\0') {
            QuenloLauncherCModPackage copy = p;
            copy_text_utf8(copy.name, sizeof copy.name, option.label);
            copy_text_utf8(copy.description, sizeof copy.description,
                           (std::string(option.description) + " " + option.group).c_str());
            if (!mod_package_matches(model->mod_search, copy)) continue;
        }
        // Reached only by options that passed the search, so no heading is drawn for a group whose
        // options are all filtered out.
        if (last_group != option.group) {
            last_group = option.group;
            ImGui::Spacing();
            colored(theme.accent, option.group[0] != '\0' ? option.group : ui_text("General"));
            ImGui::Separator();
        }
        // Separates the rows, whose widgets use the same fixed names.
        ImGui::PushID(option.id);
        char work[128];
        copy_text_utf8(work, sizeof work, option.value);
        ModChoiceReader choice;
        if (ops->get_package_option_choice != nullptr) {
            // Captures the loop variable by reference, so the reader is good for this turn of the
            // loop only.
            choice = [&](std::int32_t index, QuenloLauncherCModChoice& out) {
                return ops->get_package_option_choice(ops->user_data, p.id, i, index, &out) != 0;
            };
        }
        bool hovered = false;
        const bool changed = draw_mod_option_widget(option, choice, work, &hovered);
        if (hovered) draw_mod_option_tooltip(option);
        // A missing setter is reported like a refused write, and the row shows the stored value
        // again next frame.
        if (changed && (ops->set_package_option == nullptr ||
                        ops->set_package_option(ops->user_data, p.id, option.id, work) == 0)) {
            mod_report_failure(model);
        }
        ImGui::PopID();
    }
}

// Reads the selected package after draw_list has settled the selection, so a click in the list
// shows here in the same frame.
void draw_detail(LauncherModel* model, const LauncherTheme& theme, bool feature_mode) {
    const ::LauncherModOps* ops = model->mod_ops;
    QuenloLauncherCModPackage p;
    // Catches an empty table as well as a selection that is no longer shown.
    if (!read_package(ops, model->mod_selected_package, p) || !launcher_mod_package_shown(ops, p.id)) {
        colored(theme.text_dim, ui_text("Install or select a package to configure it."));
        return;
    }
    colored(theme.highlight, p.name);
    ImGui::SameLine();
    colored(theme.text_dim, p.version);
    const ModRecordLinks links = mod_record_links(p);
    if (p.author[0] != '\0') draw_author_line(p.author, links.links, links.link_count, theme);
    if (p.description[0] != '\0') {
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(p.description);
        ImGui::PopTextWrapPos();
    }
    if (links.source_url[0] != '\0') {
        colored(theme.text_dim, ui_text("Source: "));
        ImGui::SameLine(0, 0);
        draw_mod_link(links.source_label[0] != '\0' ? links.source_label : ui_text("Project page"), links.source_url,
                      theme);
    }
    if (p.license[0] != '\0') {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
        ImGui::Text("License: %s", p.license);
        ImGui::PopStyleColor();
    }
    ImGui::Spacing();
    // True once a control stands on this line, so the next one joins it. In feature mode with a
    // single version, "Remove" is the first control and starts a line of its own.
    bool row = false;
    if (!feature_mode) {
        bool on = p.enabled != 0;
        // The table is called only in the frame of the click. `on` is a local copy, so a refused
        // switch shows the old state again next frame.
        if (ImGui::Checkbox(ui_text("Enabled"), &on) &&
            (ops->set_package_enabled == nullptr || ops->set_package_enabled(ops->user_data, p.id, on ? 1 : 0) == 0)) {
            mod_report_failure(model);
        }
        row = true;
    }
    // With a single version there is nothing to switch to, so the combo appears from two versions
    // on.
    if (ops->package_version_count != nullptr && ops->get_package_version != nullptr &&
        ops->select_package_version != nullptr && ops->package_version_count(ops->user_data, p.id) > 1) {
        if (row) ImGui::SameLine();
        draw_version_combo(model, p);
        row = true;
    }
    if (p.removable != 0) {
        if (row) ImGui::SameLine();
        if (ImGui::Button("Remove")) ImGui::OpenPopup("Remove mod package?");
        // Drawn beside the button and not inside its branch, because the popup has to be drawn in
        // each frame it stays open, not just in that of the click.
        draw_remove_modal(model, p);
    }
    ImGui::Separator();
    if (!feature_mode) draw_package_options(model, p, theme);
}

}  // namespace

// Finds the query anywhere in name, id, author and description, ignoring the case of ASCII
// letters. The version is not searched, so "1.2" finds a package only if one of those fields
// contains it. An empty or null query matches every package.
bool mod_package_matches(const char* query, const QuenloLauncherCModPackage& package) {
    if (query == nullptr || query[0] == '\0') return true;
    std::string text = mod_field(package.name) + " " + mod_field(package.id) + " " + mod_field(package.author) + " " +
                       mod_field(package.description);
    std::string q(query);
    for (char& c : text) c = lower(c);
    for (char& c : q) c = lower(c);
    return text.find(q) != std::string::npos;
}

// Draws the top row, then the list, then the details, in that order because each part uses what
// the one before may have changed: the search text first, then the selection.
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr || model->mod_ops == nullptr) return;
    const ::LauncherModOps* ops = model->mod_ops;
    // The helpers call these two entries without testing them; the others are tested where they
    // are used.
    if (ops->package_count == nullptr || ops->get_package == nullptr) return;
    // Asked once, so both panes agree on the mode within a frame.
    const bool feature_mode = mod_table_has_features(ops);
    draw_top_row(model, theme);
    if (ImGui::BeginChild("##mod_list", ImVec2(300, 0), true)) draw_list(model, theme, feature_mode);
    // Needed even if BeginChild answered false, as ImGui pairs the two calls regardless.
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true)) draw_detail(model, theme, feature_mode);
    ImGui::EndChild();
}

}  // namespace corvantel
