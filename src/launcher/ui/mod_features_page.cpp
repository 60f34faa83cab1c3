// The features page: install, "Disable all", search, every listed feature
// under its group with an enable box, and a detail pane with the selected
// feature's texts, links, files, validation issues and options.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/emoji/emoji_text.h"
#include "launcher/mods/mod_list_filters.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/mod_pages.h"

namespace corvantel {
namespace {

// A table may claim any count; the page reads no more than these.
constexpr std::int32_t kMaxFeatures = 65536;
// Limits the issues and the options of one feature separately: a claimed count of 5000 issues
// draws the first 1024.
constexpr std::int32_t kMaxRows = 1024;

// These texts are kept in English here and go through ui_text where they are shown.
constexpr const char* kAllDisabled = "All mod features disabled. Changes apply on PLAY.";
constexpr const char* kExperimentalHelp =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
constexpr const char* kDeveloperHelp =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Drawn unformatted, so a percent sign in a text from the table prints as it is.
void colored(ThemeColor c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A wrap position of 0 wraps at the right edge of the pane.
void wrapped(const char* text) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

void colored_wrapped(ThemeColor c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    wrapped(text);
    ImGui::PopStyleColor();
}

// Folds ASCII letters only. The bytes of a multi-byte UTF-8 character pass unchanged, so an
// accented letter is found only in the case it was typed in.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Limits from above only. A negative count comes back negative, so callers test for less than 1 or
// run a loop that then has no turns.
std::int32_t capped(std::int32_t n, std::int32_t cap) { return n < cap ? n : cap; }

// The record is zeroed first, so a field the table leaves alone reads as empty or 0. On false it
// was not sealed and must not be used. The caller makes sure that get_feature is set.
bool read_feature(const ::LauncherModOps* ops, std::int32_t index, QuenloLauncherCModFeature& out) {
    std::memset(&out, 0, sizeof out);
    if (ops->get_feature(ops->user_data, index, &out) == 0) return false;
    mod_record_seal(out);
    return true;
}

const char* package_label(const QuenloLauncherCModFeature& f) {
    return f.package_name[0] != '\0' ? f.package_name : f.package_id;
}

// Addresses the feature by its package id and its own id, not by table index. False means the
// table refused the switch.
bool set_enabled(const ::LauncherModOps* ops, const QuenloLauncherCModFeature& f, bool on) {
    return ops->set_feature_enabled(ops->user_data, f.package_id, f.id, on ? 1 : 0) != 0;
}

// Runs before build_list in the same frame, so a letter typed here or a press of "Disable all"
// already shows in the list drawn below it.
void draw_top_row(LauncherModel* model, const LauncherTheme& theme) {
    char label[96];
    copy_text_utf8(label, sizeof label, (std::string("Install ") + mod_package_extension(model->mod_ops)).c_str());
    if (ImGui::Button(label)) request_mod_install(model);
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Disable all"))) {
        const ::LauncherModOps* ops = model->mod_ops;
        // The button stays visible without these three entries, but a press then does nothing.
        if (ops != nullptr && ops->feature_count != nullptr && ops->get_feature != nullptr &&
            ops->set_feature_enabled != nullptr) {
            mod_disable_all(model);
        }
    }
    // Asks about the item drawn last, so this has to stay ahead of the search field.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ui_text("Disable every installed mod feature"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(300);
    // The buffer lives in the model and the packages page edits the same one, so a search typed
    // here is still in force there.
    ImGui::InputTextWithHint("##mod_search", ui_text("Search features, groups, packages..."), model->mod_search,
                             sizeof model->mod_search);
    if (model->mod_status[0] != '\0') colored_wrapped(theme.warn, model->mod_status);
    ImGui::Spacing();
}

// One frame's view of the table, built by build_list and read by both panes. Position k on screen
// is rows[order[k]], so display code goes through at() and not through rows directly.
struct FeatureList {
    std::vector<ModFeatureRow> rows;  // listed and matching the search, in index order
    std::vector<std::size_t> order;   // rows sorted (records are large: only indexes move)
    // Set as soon as one feature may be listed, even if the search then drops it. It tells
    // "nothing matches" apart from "nothing installed".
    bool any_listed = false;
    const ModFeatureRow& at(std::size_t k) const { return rows[order[k]]; }
};

// Reads the whole table, keeps the rows to draw and repairs the selection, so that the panes drawn
// afterwards work with an index that was checked this frame.
FeatureList build_list(LauncherModel* model) {
    const ::LauncherModOps* ops = model->mod_ops;
    FeatureList list;
    const std::int32_t n = capped(ops->feature_count(ops->user_data), kMaxFeatures);
    // Covers a negative count as well as an empty table.
    if (n < 1) {
        model->mod_selected_feature = 0;
        return list;
    }
    // After an uninstall the index may point past the end: with 7 features left, a selection of 9
    // becomes 6.
    if (model->mod_selected_feature >= n) model->mod_selected_feature = n - 1;
    bool selected_listed = false;
    std::int32_t first_listed = -1;
    // At most n rows are added, so the vector never grows in the loop and the large records are
    // not moved.
    list.rows.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        // The record is read straight into its place in the vector and popped again below if it is
        // not wanted, which spares a copy.
        ModFeatureRow& row = list.rows.emplace_back();
        row.index = i;
        const bool listed = read_feature(ops, i, row.feature) && launcher_mod_feature_shown(ops, &row.feature);
        if (listed) {
            list.any_listed = true;
            if (i == model->mod_selected_feature) selected_listed = true;
            if (first_listed < 0) first_listed = i;
        }
        // The search is tested only after the notes above are taken, so those cover features that
        // the search hides.
        if (!listed || !mod_feature_matches(model->mod_search, row.feature)) list.rows.pop_back();
    }
    list.order.resize(list.rows.size());
    for (std::size_t k = 0; k < list.order.size(); ++k) list.order[k] = k;
    // The sort is stable: rows that compare equal keep their table order and do not swap places
    // between frames.
    std::stable_sort(list.order.begin(), list.order.end(),
                     [&](std::size_t a, std::size_t b) { return mod_feature_row_less(list.rows[a], list.rows[b]); });
    // A feature hidden only by the search keeps the selection.
    if (list.any_listed && !selected_listed) {
        // Moves to the top row on screen, or to the first listed feature if the search hides them
        // all. With features 2 and 6 listed and 6 sorted first, a lost selection goes to 6; with
        // both hidden by the search it goes to 2.
        model->mod_selected_feature = list.rows.empty() ? first_listed : list.at(0).index;
    }
    return list;
}

// Both ids are pushed because "##enabled" is the same in each row, and two packages may use the
// same feature id.
void draw_row(LauncherModel* model, const LauncherTheme& theme, const ModFeatureRow& row) {
    const ::LauncherModOps* ops = model->mod_ops;
    const QuenloLauncherCModFeature& f = row.feature;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    // A copy for the checkbox to flip. The row is read from the table again next frame, so a
    // refused switch falls back to the stored state by itself.
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##enabled", &on)) {
        // Only a successful switch to on asks for missing resource files; switching off needs
        // none.
        if (!set_enabled(ops, f, on)) {
            mod_report_failure(model);
        } else if (on) {
            prompt_missing_mod_resources(model, f.package_id, f.id, 0);
        }
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s %s", ui_text(f.enabled != 0 ? "Disable" : "Enable"), f.name);
    ImGui::SameLine();
    if (f.needs_attention != 0) {
        // The mark stands in front of the name, and the status text is its tooltip when there is
        // one.
        colored(theme.warn, "!");
        if (ImGui::IsItemHovered() && f.status[0] != '\0') ImGui::SetTooltip("%s", f.status);
        ImGui::SameLine();
    }
    const std::int32_t tag = mod_feature_tag(f);
    // Tag 1 is shown as experimental and tag 2 as developer; any other value draws no tag.
    if (tag == 1 || tag == 2) {
        colored(tag == 1 ? theme.warn : theme.highlight, ui_text(tag == 1 ? "EXP" : "DEV"));
        if (ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s\n%s", ui_text(tag == 1 ? "EXPERIMENTAL" : "DEVELOPER"),
                              ui_text(tag == 1 ? kExperimentalHelp : kDeveloperHelp));
        }
        ImGui::SameLine();
    }
    // Gives two lines, such as "Wide View" above "Camera Pack  1.2"; without a version the second
    // line is the package label alone.
    std::string text = std::string(f.name) + "\n" + package_label(f);
    if (f.version[0] != '\0') text += std::string("  ") + f.version;
    char label[320];
    copy_text_utf8(label, sizeof label, text.c_str());
    // The height of 44 makes room for both lines of the label.
    if (ImGui::Selectable(label, row.index == model->mod_selected_feature, 0, ImVec2(0, 44))) {
        model->mod_selected_feature = row.index;
    }
    ImGui::PopID();
    ImGui::PopID();
}

// Walks the sorted rows in runs of equal group names. This depends on mod_feature_row_less
// comparing the group first; otherwise one group could get several headers.
void draw_list_pane(LauncherModel* model, const LauncherTheme& theme, const FeatureList& list) {
    std::size_t i = 0;
    while (i < list.rows.size()) {
        // The run starts at i and ends before the first other group: the groups "", "", "Audio"
        // give the runs 0 to 1 and 2 to 2.
        const std::string group = list.at(i).feature.group;
        std::size_t end = i;
        while (end < list.rows.size() && group == list.at(end).feature.group) ++end;
        // An empty group shows as "General" under an id of its own, apart
        // from a group that is named "General".
        ImGui::PushID(group.empty() ? "##general" : group.c_str());
        // While a search is typed each header is forced open, so a match cannot stay out of sight
        // in a collapsed group.
        if (model->mod_search[0] != '\0') ImGui::SetNextItemOpen(true, ImGuiCond_Always);
        if (ImGui::CollapsingHeader(group.empty() ? ui_text("General") : group.c_str(),
                                    ImGuiTreeNodeFlags_DefaultOpen)) {
            for (std::size_t k = i; k < end; ++k) draw_row(model, theme, list.at(k));
        }
        ImGui::PopID();
        // The row at i equals its own group, so end is at least i + 1 and the loop moves on each
        // time.
        i = end;
    }
    if (list.rows.empty()) {
        if (list.any_listed) {
            colored(theme.text_dim, ui_text("No matching features."));
        } else {
            colored(theme.text_dim, ui_text("No mod features installed."));
        }
    }
}

// The two issue entries of the table are optional: without them, or with no issues, not even the
// heading is drawn.
void draw_issues(const ::LauncherModOps* ops, const LauncherTheme& theme, const QuenloLauncherCModFeature& f) {
    if (ops->issue_count == nullptr || ops->get_issue == nullptr) return;
    const std::int32_t n = capped(ops->issue_count(ops->user_data, f.package_id, f.id), kMaxRows);
    if (n <= 0) return;
    ImGui::Spacing();
    colored(theme.accent, ui_text("Validation"));
    ImGui::Separator();
    for (std::int32_t i = 0; i < n; ++i) {
        QuenloLauncherCModIssue issue;
        std::memset(&issue, 0, sizeof issue);
        // An issue the table will not give is skipped and the rest are still shown.
        if (ops->get_issue(ops->user_data, f.package_id, f.id, i, &issue) == 0) continue;
        mod_record_seal(issue);
        ImGui::PushID(i);
        // Kind 2 gets the warning colour; other kinds stay dim.
        colored_wrapped(issue.kind == 2 ? theme.warn : theme.text_dim, issue.message);
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
        if (issue.resource[0] != '\0') ImGui::Text("Resource: %s", issue.resource);
        // Prints "package / feature", or the feature alone if the package is empty. A package
        // without a feature prints nothing.
        if (issue.other_feature[0] != '\0') {
            ImGui::Text("Also involved: %s%s%s", issue.other_package, issue.other_package[0] != '\0' ? " / " : "",
                        issue.other_feature);
        }
        ImGui::PopStyleColor();
        ImGui::PopID();
    }
}

// Options are drawn in table order, not sorted. A heading is drawn where the group differs from
// that of the option before, so a group that comes back later gets its heading again.
void draw_options(LauncherModel* model, const LauncherTheme& theme, const QuenloLauncherCModFeature& f) {
    const ::LauncherModOps* ops = model->mod_ops;
    if (f.option_count <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    std::string last_group;
    for (std::int32_t i = 0; i < capped(f.option_count, kMaxRows); ++i) {
        QuenloLauncherCModOption option;
        std::memset(&option, 0, sizeof option);
        if (ops->get_option(ops->user_data, f.package_id, f.id, i, &option) == 0) continue;
        mod_record_seal(option);
        if (last_group != option.group) {
            last_group = option.group;
            ImGui::Spacing();
            colored(theme.accent, option.group[0] != '\0' ? option.group : ui_text("Configuration"));
            ImGui::Separator();
        }
        draw_mod_option(model, f, option);
    }
}

// Reads the selected feature anew instead of searching the list, because the search may have
// filtered it out while it stays selected, and a click in the list pane may have changed the
// selection or the enabled state this frame.
void draw_detail(LauncherModel* model, const LauncherTheme& theme, const FeatureList& list) {
    const ::LauncherModOps* ops = model->mod_ops;
    QuenloLauncherCModFeature f;
    // With nothing listed, the first test ends the condition and the table is not asked for an
    // index that may not exist.
    if (!list.any_listed || !read_feature(ops, model->mod_selected_feature, f) ||
        !launcher_mod_feature_shown(ops, &f)) {
        colored(theme.text_dim, ui_text("Install or select a feature to configure it."));
        return;
    }
    const std::int32_t tag = mod_feature_tag(f);
    colored(theme.highlight, f.name);
    if (tag == 1 || tag == 2) {
        ImGui::SameLine();
        colored(tag == 1 ? theme.warn : theme.highlight, ui_text(tag == 1 ? "EXPERIMENTAL" : "DEVELOPER"));
    }
    if (f.group[0] != '\0') {
        ImGui::SameLine();
        colored(theme.text_dim, f.group);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
    // The space before the version is printed only if there is one, giving "From Camera Pack 1.2"
    // or "From Camera Pack".
    ImGui::Text("%s %s%s%s", ui_text("From"), package_label(f), f.version[0] != '\0' ? " " : "", f.version);
    ImGui::PopStyleColor();
    const ModRecordLinks links = mod_record_links(f);
    if (f.author[0] != '\0') draw_author_line(f.author, links.links, links.link_count, theme);
    if (links.source_url[0] != '\0') {
        // The text carries its own trailing space, so the link follows with no extra gap.
        colored(theme.text_dim, ui_text("Source: "));
        ImGui::SameLine(0, 0);
        draw_mod_link(links.source_label[0] != '\0' ? links.source_label : ui_text("Project page"), links.source_url,
                      theme);
    }
    if (tag == 1 || tag == 2) {
        colored_wrapped(tag == 1 ? theme.warn : theme.highlight,
                        ui_text(tag == 1 ? kExperimentalHelp : kDeveloperHelp));
        ImGui::Spacing();
    }
    if (f.description[0] != '\0') wrapped(f.description);
    ImGui::Spacing();
    if (mod_feature_camera(f) != 0) {
        ImGui::Separator();
        ImGui::Spacing();
        colored(theme.accent, ui_text("3D camera controls"));
        wrapped(f.enabled != 0 ? ui_text("This mod adds live camera input. Review the current right-stick and "
                                         "keyboard bindings before playing.")
                               : ui_text("Enable this feature to expose its camera bindings on the Controller page."));
        // The enabled test comes first, so for a disabled feature the button is not even drawn.
        if (f.enabled != 0 && ImGui::Button(ui_text("Review Camera Bindings"))) launcher_configure_player(model, 0);
        ImGui::Spacing();
    }
    draw_mod_resource_files(model, theme, f);
    if (f.status[0] != '\0') {
        ImGui::Spacing();
        // The status is shown in both cases; needs_attention only decides its colour.
        colored(f.needs_attention != 0 ? theme.warn : theme.text_dim, f.status);
    }
    draw_issues(ops, theme, f);
    draw_options(model, theme, f);
}

}  // namespace

// Looks for the query as one piece of text, not word by word. The fields are joined by spaces, so
// a query with a space can span two of them: name "Fast Load" and id "fl" are found by "load fl",
// but not by "load fast". An empty or null query matches every feature.
bool mod_feature_matches(const char* query, const QuenloLauncherCModFeature& feature) {
    if (query == nullptr || query[0] == '\0') return true;
    std::string text = mod_field(feature.name) + " " + mod_field(feature.id) + " " + mod_field(feature.group) + " " +
                       mod_field(feature.author) + " " + mod_field(feature.description) + " " +
                       mod_field(feature.package_name) + " " + mod_field(feature.package_id) + " " +
                       mod_field(feature.status);
    // The tag word is added as the page displays it, so typing it finds the tagged features.
    const std::int32_t tag = mod_feature_tag(feature);
    if (tag == 1) text += std::string(" ") + ui_text("EXPERIMENTAL");
    if (tag == 2) text += std::string(" ") + ui_text("DEVELOPER");
    std::string q(query);
    // Folded only now, after the capitalised tag words were appended.
    for (char& c : text) c = lower(c);
    for (char& c : q) c = lower(c);
    return text.find(q) != std::string::npos;
}

// Orders by group, name, package id and feature id, byte by byte, so an empty group comes first
// and "Zoom" comes before "audio". Equal rows answer false, as the sort requires.
bool mod_feature_row_less(const ModFeatureRow& a, const ModFeatureRow& b) {
    const QuenloLauncherCModFeature& x = a.feature;
    const QuenloLauncherCModFeature& y = b.feature;
    // The first comparison that is not 0 decides: in one group, names "A" and "B" give a negative
    // result and so true.
    for (int c : {std::strcmp(x.group, y.group), std::strcmp(x.name, y.name), std::strcmp(x.package_id, y.package_id),
                  std::strcmp(x.id, y.id)}) {
        if (c != 0) return c < 0;
    }
    return false;
}

// Works as all or nothing as far as the table allows: it reads every feature first, then switches
// the enabled ones off, and at the first refusal switches the earlier ones back on and reports.
void mod_disable_all(LauncherModel* model) {
    if (model == nullptr || model->mod_ops == nullptr) return;
    const ::LauncherModOps* ops = model->mod_ops;
    if (ops->feature_count == nullptr || ops->get_feature == nullptr || ops->set_feature_enabled == nullptr) return;
    const std::int32_t count = capped(ops->feature_count(ops->user_data), kMaxFeatures);
    if (count <= 0) {
        mod_set_status(model, ui_text(kAllDisabled));
        return;
    }
    // The size is fixed here, so the pointers collected in `switched` stay valid to the end.
    std::vector<QuenloLauncherCModFeature> all(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        // Nothing has been switched yet, so a failed read can simply stop.
        if (!read_feature(ops, i, all[static_cast<std::size_t>(i)])) {
            mod_report_failure(model);
            return;
        }
    }
    std::vector<const QuenloLauncherCModFeature*> switched;
    for (const QuenloLauncherCModFeature& f : all) {
        // Hidden features are left as they are. Those already off are passed over, so the rollback
        // cannot turn on something that was off before.
        if (launcher_mod_feature_hidden(ops, &f) || f.enabled == 0) continue;
        if (set_enabled(ops, f, false)) {
            switched.push_back(&f);
            continue;
        }
        // The error text is copied before the rollback calls the table again, so the message stays
        // that of the refused switch.
        const char* error = ops->last_error != nullptr ? ops->last_error(ops->user_data) : nullptr;
        std::string kept = (error != nullptr && error[0] != '\0') ? error : "";
        // Every re-enable is checked: a feature that stays off is named.
        std::string left_off;
        // Goes back in reverse: if A and B went off and C was refused, B is enabled first, then A.
        for (auto it = switched.rbegin(); it != switched.rend(); ++it) {
            if (set_enabled(ops, **it, true)) continue;
            if (!left_off.empty()) left_off += ", ";
            left_off += (*it)->name[0] != '\0' ? (*it)->name : (*it)->id;
        }
        // The full message may read "The mod operation failed. These features stayed off: A, B."
        if (kept.empty()) kept = "The mod operation failed.";
        if (!left_off.empty()) kept += " These features stayed off: " + left_off + ".";
        mod_set_status(model, kept.c_str());
        return;
    }
    // Also reached when no feature was enabled to begin with.
    mod_set_status(model, ui_text(kAllDisabled));
}

// Draws the top row, then builds one list that both panes share. The list pane comes before the
// detail pane, so a click on a row shows its details in the same frame.
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme) {
    // build_list calls the table's feature entries without testing them, so this check has to stay
    // in front of it.
    if (model == nullptr || !mod_table_has_features(model->mod_ops)) return;
    draw_top_row(model, theme);
    const FeatureList list = build_list(model);
    if (ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true)) draw_list_pane(model, theme, list);
    // ImGui wants EndChild after each BeginChild, even one that answered false.
    ImGui::EndChild();
    ImGui::SameLine();
    if (ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true)) draw_detail(model, theme, list);
    ImGui::EndChild();
}

}  // namespace corvantel
