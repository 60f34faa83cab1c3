// The lobby's mod plan: the files this machine still has to select, the
// labels of another member's requests, and the "Lobby Mods" dialog (the
// host's feature picker, the guests' view of the plan with downloads that
// run only through the lobby service).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_text.h"
#include "launcher/mods/mod_list_filters.h"
#include "launcher/mods/mod_ops_words.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/lobby_room.h"
#include "launcher/ui/lobby_slots.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {
namespace {

// Scales the theme colour's own alpha instead of replacing it: a colour with alpha 0.8 and a
// factor of 0.5 comes out at 0.4.
ImVec4 vec(ThemeColor c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }
// Packs the colour for draw-list calls, which bypass the style stack. GetColorU32 also multiplies
// in ImGui's global style alpha, so hand-drawn shapes fade together with ordinary widgets; it
// therefore needs a live ImGui context.
ImU32 u32(ThemeColor c, float alpha = 1.0f) { return ImGui::GetColorU32(vec(c, alpha)); }

// Uses TextUnformatted because names and versions come from mods and from the host: a percent sign
// in them must print as itself and not be read as a format directive.
void text_in(ThemeColor c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// The wrap limit is measured from the current cursor, so the block is 520 wide at whatever indent
// it starts, the same width as the child lists in the dialog. The popup sizes itself to its
// contents, and a long unwrapped sentence would stretch it.
void wrapped_520(ThemeColor c, const char* text) {
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    text_in(c, text);
    ImGui::PopTextWrapPos();
}

void set_status(LauncherModel* model, const char* text) {
    copy_text_utf8(model->mod_status, sizeof model->mod_status, text);
}

// Call it straight after the operation that failed, since it asks the mod layer for its last
// error. A missing table, a missing callback, a null result and an empty string all end in the
// generic sentence, so the status is never left blank after a failure.
void mod_failure(LauncherModel* model) {
    const ::LauncherModOps* ops = model->mod_ops;
    const char* error = ops != nullptr && ops->last_error != nullptr ? ops->last_error(ops->user_data) : nullptr;
    set_status(model, error != nullptr && error[0] != '\0' ? error : "The mod operation failed.");
}

// Runs on each plan entry before its text is shown, split or passed to the mod layer. A new text
// field in the entry that gets displayed belongs here too. host_runs is cleaned with an extra
// flag; draw_plan_row later splits that field at newlines.
void clean_entry(NetplayModPlanEntry& e) {
    lobby_clean_text(e.id, sizeof e.id);
    lobby_clean_text(e.version, sizeof e.version);
    lobby_clean_text(e.name, sizeof e.name);
    lobby_clean_text(e.state_text, sizeof e.state_text);
    lobby_clean_text(e.host_runs, sizeof e.host_runs, true);
    lobby_clean_text(e.features, sizeof e.features);
}

// Fetches one entry by plan index. The record is zeroed first, so a false return leaves empty
// strings and zero flags, not stack garbage. False means the callback is absent or answered 0;
// callers skip that index and carry on with the next.
bool plan_entry(const LauncherNetplayOps* ops, std::int32_t index, NetplayModPlanEntry* e) {
    std::memset(e, 0, sizeof *e);
    if (ops->mod_plan_entry == nullptr) return false;
    if (lobby_slot::as<lobby_slot::PlanEntry>(ops->mod_plan_entry)(ops->user, index, e) == 0) return false;
    clean_entry(*e);
    return true;
}

// Empty pieces are dropped, so doubled or trailing separators do no harm: "a,,b," split at ','
// gives "a" and "b", and "" gives an empty list. The text must not be null.
std::vector<std::string> split(const char* text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == separator) {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += *p;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return parts;
}

// Draws a download arrow in a square of side s whose top-left corner is a, in screen coordinates.
// With s = 20 the shaft runs from 3.6 to 11.6 below the top, the head from 10 to 14.8 and the base
// line sits at 16.8. Shaft and head overlap on purpose so that no gap shows between them, and the
// line thickness never drops below one pixel.
void draw_arrow(ImDrawList* dl, ImVec2 a, float s, ImU32 colour) {
    const float t = std::max(1.0f, 0.09f * s);
    const float cx = a.x + s * 0.5f;
    dl->AddLine(ImVec2(cx, a.y + 0.18f * s), ImVec2(cx, a.y + 0.58f * s), colour, t);
    dl->AddTriangleFilled(ImVec2(cx - 0.22f * s, a.y + 0.50f * s), ImVec2(cx + 0.22f * s, a.y + 0.50f * s),
                          ImVec2(cx, a.y + 0.74f * s), colour);
    dl->AddLine(ImVec2(a.x + 0.2f * s, a.y + 0.84f * s), ImVec2(a.x + 0.8f * s, a.y + 0.84f * s), colour, t);
}

// Redraws the picker from the mod layer's current records each frame and keeps no copy between
// frames. It dereferences model->mod_ops without a test; draw_lobby_mods_dialog has already
// returned if that is null.
void draw_host_view(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops) {
    const ::LauncherModOps* mods = model->mod_ops;
    ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
    // The cap bounds the work done per frame whatever the callback reports. A zero or negative
    // count simply skips the loop and leads to the empty-list message.
    const std::int32_t n =
        std::min(mods->feature_count != nullptr ? mods->feature_count(mods->user_data) : 0, std::int32_t{4096});
    int listed = 0;
    for (std::int32_t i = 0; i < n && mods->get_feature != nullptr; ++i) {
        QuenloLauncherCModFeature f;
        std::memset(&f, 0, sizeof f);
        if (mods->get_feature(mods->user_data, i, &f) == 0) continue;
        mod_record_seal(f);
        if (!launcher_mod_feature_shown(mods, &f)) continue;
        ++listed;
        // The checkbox label "##en" is the same in every row, so the ID stack has to tell the rows
        // apart. Both ids are pushed because two packages may use the same feature id. The two
        // PopID calls at the end of the row must stay matched to these.
        ImGui::PushID(f.package_id);
        ImGui::PushID(f.id);
        bool enabled = f.enabled != 0;
        // The checkbox flips a local copy. If the switch is refused, f.enabled keeps its old value
        // and the next frame reads the record afresh, so the tick goes back to what the mod layer
        // holds. An absent setter takes the same failure path.
        if (ImGui::Checkbox("##en", &enabled)) {
            if (mods->set_feature_enabled != nullptr &&
                mods->set_feature_enabled(mods->user_data, f.package_id, f.id, enabled ? 1 : 0) != 0) {
                // The lobby is told only after the mod layer has accepted the change. Updating
                // f.enabled here lets the options below appear or vanish in this same frame, and
                // the prompt for missing files is raised on switching on, not on switching off.
                lobby_call(ops, ops->mods_changed);
                f.enabled = enabled ? 1 : 0;
                if (enabled) prompt_missing_mod_resources(model, f.package_id, f.id, 0);
            } else {
                mod_failure(model);
            }
        }
        ImGui::SameLine();
        if (f.needs_attention != 0) {
            text_in(theme.warn, "!");
            // IsItemHovered refers to the last item submitted, so this must stay directly after
            // the "!" text and before anything else is drawn.
            if (f.status[0] != '\0' && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.status);
            ImGui::SameLine();
        }
        ImGui::TextUnformatted(f.name);
        if (f.package_name[0] != '\0' || f.version[0] != '\0') {
            ImGui::SameLine();
            // The package id stands in for an empty package name: id "hudpack" with version "1.2"
            // and no name reads "(hudpack 1.2)".
            char owner[192];
            std::snprintf(owner, sizeof owner, "(%s %s)", f.package_name[0] != '\0' ? f.package_name : f.package_id,
                          f.version);
            text_in(theme.text_dim, owner);
        }
        // Tests the record and not the checkbox's local value, so a refused switch does not open
        // the options. At most 256 options are read per feature.
        if (f.enabled != 0 && f.option_count > 0 && mods->get_option != nullptr) {
            ImGui::Indent(24);
            for (std::int32_t k = 0; k < std::min(f.option_count, std::int32_t{256}); ++k) {
                QuenloLauncherCModOption option;
                std::memset(&option, 0, sizeof option);
                if (mods->get_option(mods->user_data, f.package_id, f.id, k, &option) == 0) continue;
                mod_record_seal(option);
                draw_mod_option(model, f, option);
            }
            ImGui::Unindent(24);
        }
        ImGui::PopID();
        ImGui::PopID();
        ImGui::Separator();
    }
    if (listed == 0)
        text_in(theme.text_dim,
                ui_text(launcher_mod_feature_shown_count(mods) > 0 ? "No mods enabled \xE2\x80\x94 vanilla match."
                                                                   : "No mod features installed."));
    ImGui::EndChild();
}

// index is the entry's position in the plan, not its row on screen. The lobby service is asked
// about state and told to download by that number, so it must be passed through unchanged even
// when other rows are hidden.
void draw_plan_row(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops,
                   const NetplayModPlanEntry& e, std::int32_t index, bool can_download) {
    // The values handled below are 0 to 99 for percent done and -2 for a failed download. Anything
    // else, including the -1 used when the callback is absent, counts as no download running.
    const std::int32_t state = ops->mod_download_state != nullptr
                                   ? lobby_slot::as<lobby_slot::QueryInt>(ops->mod_download_state)(ops->user, index)
                                   : -1;
    ImGui::PushID(index);
    if (e.installed != 0) text_in(theme.ok, "OK");
    else text_in(theme.warn, "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(e.name);
    ImGui::SameLine();
    const char* separator = "";
    const char* status = "";
    // The order sets priority: a failed download hides the entry's own state text, which in turn
    // hides the plain "not installed". An installed entry with no state text shows just its
    // version. For example, version "1.2" that is missing, without state text and built in reads
    // "1.2 — not installed  [built-in]".
    if (state == -2) {
        separator = "  \xE2\x80\x94 ";
        status = "download failed";
    } else if (e.state_text[0] != '\0') {
        separator = "  \xE2\x80\x94 ";
        status = e.state_text;
    } else if (e.installed == 0) {
        separator = "  \xE2\x80\x94 ";
        status = "not installed";
    }
    char detail[320];
    std::snprintf(detail, sizeof detail, "%s%s%s%s", e.version, separator, status,
                  e.built_in != 0 ? "  [built-in]" : "");
    text_in(theme.text_dim, detail);

    // The icon square follows the font size, so it scales with the interface.
    const float s = ImGui::GetFontSize() + 4;
    const float x = ImGui::GetWindowContentRegionMax().x - s;
    ImGui::SameLine();
    // Moves the cursor to the right edge but never back to the left. With x = 480, a row whose
    // text ends at 300 gets its icon at 480, while one ending at 495 keeps its icon after the text
    // and does not draw over it.
    if (ImGui::GetCursorPosX() < x) ImGui::SetCursorPosX(x);
    char tip[320];
    // While a transfer runs, the bar takes the button's place, so the row offers nothing to click
    // until the state leaves 0 to 99. A state of 45 fills 0.45 of the bar.
    if (state >= 0 && state <= 99) {
        ImGui::ProgressBar(static_cast<float>(state) / 100.0f, ImVec2(s, s), "");
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Downloading\xE2\x80\xA6 %d%%", state);
    } else if (can_download) {
        // The button supplies the hit area and layout; the picture is painted over it afterwards.
        // Its rectangle is read back because draw lists work in screen coordinates, while the
        // cursor position set above is relative to the window.
        const bool pressed = ImGui::InvisibleButton("##get", ImVec2(s, s));
        const bool hovered = ImGui::IsItemHovered();
        const ImVec2 a = ImGui::GetItemRectMin();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Painted before the arrow so that the highlight lies beneath it.
        if (hovered) dl->AddRectFilled(a, ImVec2(a.x + s, a.y + s), u32(theme.accent, 0.14f), 0.2f * s);
        draw_arrow(dl, a, s, u32(hovered ? theme.accent : theme.text));
        if (hovered) {
            // Both formats take the name and then the version, so any rewording must keep two %s
            // in that order. An installed mod can be fetched again, hence the two wordings.
            std::snprintf(tip, sizeof tip,
                          e.installed != 0
                              ? "Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if "
                                "the mod is not working)"
                              : "Download %s %s from the host",
                          e.name, e.version);
            ImGui::SetTooltip("%s", tip);
        }
        if (pressed) {
            // A result of 0 means started and clears any older message. -2 means a download is
            // already running; other values, including -1 for an absent callback, are reported as
            // a failure to start. Reusing tip is fine here because SetTooltip has already
            // formatted its text.
            const std::int32_t r = ops->download_mod != nullptr
                                       ? lobby_slot::as<lobby_slot::QueryInt>(ops->download_mod)(ops->user, index)
                                       : -1;
            if (r == 0) {
                model->mod_status[0] = '\0';
            } else {
                std::snprintf(tip, sizeof tip,
                              r == -2 ? "Already downloading \xE2\x80\x94 let it finish, then get %s."
                                      : "Could not start the download for %s.",
                              e.name);
                set_status(model, tip);
            }
        }
    } else {
        // Dummy reserves the same square as the button, which keeps the rows aligned, and still
        // counts as an item, so the hover test can explain why the arrow is dimmed.
        ImGui::Dummy(ImVec2(s, s));
        draw_arrow(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), s, u32(theme.text_dim, 0.45f));
        if (ImGui::IsItemHovered()) {
            std::snprintf(tip, sizeof tip, "%s %s cannot be downloaded from the host in this build", e.name, e.version);
            ImGui::SetTooltip("%s", tip);
        }
    }
    if (e.host_runs[0] != '\0') {
        ImGui::Indent(24);
        // Set after the indent because the limit is taken from the cursor: the block starts 24
        // further in and wraps 460 beyond that, staying within the 520-wide list.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
        for (const std::string& line : split(e.host_runs, '\n')) {
            const std::string shown = "host runs: " + line;
            ImGui::TextUnformatted(shown.c_str());
        }
        ImGui::PopStyleColor();
        ImGui::PopTextWrapPos();
        ImGui::Unindent(24);
    }
    ImGui::PopID();
    ImGui::Separator();
}

// Shows the plan as read-only rows and puts the download controls beneath them. The missing count
// and overall progress come from their own queries and are not added up from the rows, so the text
// below does not depend on which rows were drawn.
void draw_guest_view(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops) {
    // Clamping turns a negative count into an empty plan and bounds the loop when the reported
    // count is too large.
    const std::int32_t plan = std::clamp(lobby_query(ops, ops->mod_plan_count, 0), 0, kLobbyPlanLimit);
    const std::int32_t missing = lobby_query(ops, ops->missing_mod_count, 0);
    const std::int32_t progress = lobby_query(ops, ops->mod_download_progress, -1);
    const bool can_download = lobby_query(ops, ops->can_download_mods, 1) != 0;
    ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
    if (plan == 0) text_in(theme.text_dim, ui_text("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
    bool other_dump = false;
    for (std::int32_t i = 0; i < plan; ++i) {
        NetplayModPlanEntry e;
        if (!plan_entry(ops, i, &e)) continue;
        // The hint depends on the word "image" appearing in the entry's state text, so rewording
        // that text where it is produced would silently drop the disc image warning. Installed
        // entries are ignored.
        if (e.installed == 0 && std::strstr(e.state_text, "image") != nullptr) other_dump = true;
        // The display filter applies to installed mods alone. A missing mod is drawn even if its
        // package would be hidden, since the guest has to be able to see and fetch it.
        if (e.installed != 0 && !launcher_mod_package_shown(model->mod_ops, e.id)) continue;
        draw_plan_row(model, theme, ops, e, i, can_download);
    }
    ImGui::EndChild();
    char text[400];
    if (missing > 0) {
        ImGui::Spacing();
        std::snprintf(text, sizeof text, "%d mod(s) unavailable. The match cannot start until they are.", missing);
        wrapped_520(theme.warn, text);
        if (other_dump)
            wrapped_520(theme.warn,
                        "One or more mods target a different dump of this game than yours. Downloading "
                        "will not help \xE2\x80\x94 the host and you need the same disc image.");
        if (can_download) {
            std::snprintf(text, sizeof text,
                          "Download All fetches the %d missing mod(s) one after another; the arrow beside a row "
                          "fetches just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only "
                          "accept mods from a host you trust.",
                          missing);
            wrapped_520(theme.text_dim, text);
            // Progress from 0 to 99 swaps the start button for a bar and Cancel, so a second batch
            // cannot be started from here while one is running. Any other value brings the button
            // back.
            if (progress >= 0 && progress <= 99) {
                ImGui::ProgressBar(static_cast<float>(progress) / 100.0f, ImVec2(320, 0));
                ImGui::SameLine();
                if (ImGui::Button(ui_text("Cancel"), ImVec2(100, 0))) lobby_call(ops, ops->cancel_mod_download);
            } else if (ImGui::Button(ui_text(missing == 1 ? "Download" : "Download All"), ImVec2(200, 0))) {
                // Starting is itself a query whose answer 0 means success. With no callback the
                // test stops at the null check, and the user gets the same "did not start" message
                // as for a refusal.
                const bool started =
                    ops->download_missing_mods != nullptr && lobby_query(ops, ops->download_missing_mods, -1) == 0;
                if (started) model->mod_status[0] = '\0';
                else
                    set_status(model,
                               "The download did not start. Leave and re-join to be offered these mods, or "
                               "install them yourself.");
            }
        } else {
            wrapped_520(theme.text_dim,
                        "This build cannot download mods from the host yet. Install them yourself to "
                        "play. You can stay in the lobby \xE2\x80\x94 the match simply will not start "
                        "until every player has them.");
        }
        if (ops->mod_transfer_error != nullptr) {
            char error[256] = {};
            // A nonzero return means text was written. It is cleaned before display and checked
            // again afterwards, because cleaning may leave nothing to show.
            if (lobby_slot::as<lobby_slot::TextBuffer>(ops->mod_transfer_error)(ops->user, error, sizeof error) != 0) {
                lobby_clean_text(error, sizeof error);
                if (error[0] != '\0') {
                    const std::string line = std::string("Transfer failed: ") + error;
                    text_in(theme.warn, line.c_str());
                }
            }
        }
    } else if (plan > 0) {
        // Reached when nothing is missing. The plan test keeps this line from appearing under the
        // "vanilla match" message of an empty plan.
        ImGui::Spacing();
        text_in(theme.ok, ui_text("You have every mod this lobby needs."));
    }
}

}  // namespace

// Walks plan entry, then feature, then resource, and keeps the files that are required but not yet
// verified on this machine. An empty list can mean that nothing is left to select, but also that
// the model, the mod layer or one of the four callbacks is absent, so callers cannot tell these
// apart from the result.
std::vector<LobbyModResource> collect_lobby_mod_resources(LauncherModel* model, const LauncherNetplayOps* ops) {
    std::vector<LobbyModResource> list;
    if (model == nullptr || model->mod_ops == nullptr || ops == nullptr) return list;
    const ::LauncherModOps* mods = model->mod_ops;
    const ModResourceCountFn count = mod_ops_resource_count_fn(mods);
    const ModGetResourceFn get = mod_ops_get_resource_fn(mods);
    if (ops->mod_plan_count == nullptr || ops->mod_plan_entry == nullptr || count == nullptr || get == nullptr)
        return list;
    const std::int32_t plan = std::clamp(lobby_query(ops, ops->mod_plan_count, 0), 0, kLobbyPlanLimit);
    for (std::int32_t i = 0; i < plan; ++i) {
        NetplayModPlanEntry e;
        // Mods not installed here are skipped: their files are looked up through the local mod
        // layer. The features field is a comma-separated list of feature ids.
        if (!plan_entry(ops, i, &e) || e.installed == 0 || e.features[0] == '\0') continue;
        for (const std::string& feature : split(e.features, ',')) {
            const std::int32_t n = std::clamp(count(mods->user_data, e.id, feature.c_str()), 0, kLobbyResourceLimit);
            for (std::int32_t k = 0; k < n; ++k) {
                QuenloLauncherCModPathResource r;
                std::memset(&r, 0, sizeof r);
                if (get(mods->user_data, e.id, feature.c_str(), k, &r) == 0) continue;
                mod_record_seal(r);
                // Cleaned before the duplicate check so that names are compared in the form in
                // which they are stored and returned.
                lobby_clean_text(r.id, sizeof r.id);
                lobby_clean_text(r.name, sizeof r.name);
                if (r.required == 0 || r.verified != 0) continue;
                // Duplicates are judged by name, not by id or package. If two features both
                // require an unverified "Game disc", the list holds one entry, carrying the
                // package and feature that came first in plan order.
                bool seen = false;
                for (const LobbyModResource& have : list)
                    if (std::strcmp(have.resource.name, r.name) == 0) seen = true;
                // The braces fill LobbyModResource by position: package id, feature id, package's
                // display name, resource. Reordering that struct's fields would mix up the strings
                // without a compile error.
                if (!seen) list.push_back({e.id, feature, e.name, r});
            }
        }
    }
    return list;
}

// Turns one "package/feature" item into labels and appends those not yet present. Names come from
// this machine's mod layer; when it yields no required file, for instance because the mod is
// unknown here, the feature id itself becomes the label.
void collect_mod_request_labels(const ::LauncherModOps* mod_ops, std::vector<std::string>& labels,
                                const std::string& item) {
    // Splits at the first slash: "pack/hud/x" gives package "pack" and feature "hud/x". An item
    // without a slash adds nothing.
    const std::size_t slash = item.find('/');
    if (slash == std::string::npos) return;
    const std::string package = item.substr(0, slash);
    const std::string feature = item.substr(slash + 1);
    std::vector<std::string> found;
    const ModResourceCountFn count = mod_ops_resource_count_fn(mod_ops);
    const ModGetResourceFn get = mod_ops_get_resource_fn(mod_ops);
    if (mod_ops != nullptr && count != nullptr && get != nullptr) {
        const std::int32_t n =
            std::clamp(count(mod_ops->user_data, package.c_str(), feature.c_str()), 0, kLobbyResourceLimit);
        for (std::int32_t k = 0; k < n; ++k) {
            QuenloLauncherCModPathResource r;
            std::memset(&r, 0, sizeof r);
            // Unlike collect_lobby_mod_resources, this does not look at verified: that flag
            // describes this machine's files, while the request belongs to another member.
            if (get(mod_ops->user_data, package.c_str(), feature.c_str(), k, &r) == 0 || r.required == 0) continue;
            lobby_clean_text(r.name, sizeof r.name);
            found.emplace_back(r.name);
        }
    }
    // An item naming no feature has no label to show.
    if (found.empty() && !feature.empty()) found.push_back(feature);
    // labels is shared across the items of one request list, so a file needed by two features is
    // named once, in the place where it first appeared.
    for (const std::string& label : found) {
        bool seen = false;
        for (const std::string& have : labels)
            if (have == label) seen = true;
        if (!seen) labels.push_back(label);
    }
}

// Items are separated by ';'. If no required files are found for either, "core/hud;core/map"
// becomes "hud, map", and repeating "core/hud" still gives a single "hud". Null or empty input
// gives an empty string.
std::string describe_mod_requests(LauncherModel* model, const char* requests) {
    if (requests == nullptr || requests[0] == '\0') return {};
    std::vector<std::string> labels;
    for (const std::string& item : split(requests, ';'))
        collect_mod_request_labels(model != nullptr ? model->mod_ops : nullptr, labels, item);
    std::string joined;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) joined += ", ";
        joined += labels[i];
    }
    return joined;
}

// Meant to be called each frame; lobby_mods_open decides whether the dialog exists. The early
// return also guarantees the non-null model, ops and mod_ops that both views rely on.
void draw_lobby_mods_dialog(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops,
                            bool i_am_host, bool cannot_play) {
    (void)cannot_play;
    if (model == nullptr || ops == nullptr || model->lobby_mods_open == 0 || model->mod_ops == nullptr) return;
    // OpenPopup is a one-time request, so it is made only while the popup is closed. It is held
    // back while the built-in picker is open, so this dialog does not reopen on top of it.
    if (!builtin_picker.open && !ImGui::IsPopupOpen("Lobby Mods")) ImGui::OpenPopup("Lobby Mods");
    bool open = true;
    // ImGui clears open when the title bar's close button is used. When this call returns false,
    // EndPopup must not be called, hence the separate return.
    if (!ImGui::BeginPopupModal("Lobby Mods", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        if (!open) model->lobby_mods_open = 0;
        return;
    }
    wrapped_520(theme.text_dim, ui_text(i_am_host ? "Everyone in this lobby runs the mods you pick here."
                                                  : "The host picks this lobby's mods. You will run this set when the "
                                                    "match starts."));
    ImGui::Spacing();
    if (i_am_host) draw_host_view(model, theme, ops);
    else draw_guest_view(model, theme, ops);
    // Drawn after the views so that a message set by a click in them shows in the same frame.
    if (model->mod_status[0] != '\0') wrapped_520(theme.warn, model->mod_status);
    ImGui::Spacing();
    // Button stands first in the condition so that it is drawn even when the title bar already
    // asked to close. Both steps inside are needed: without clearing the flag, the next frame
    // would open the popup again.
    if (ImGui::Button(ui_text("Close"), ImVec2(120, 0)) || !open) {
        model->lobby_mods_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace corvantel
