// What both mods pages share: the records' links, sealing the texts a table
// filled, the failure rule, the install button and the author line.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/emoji/emoji_text.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_pages.h"

namespace corvantel {
namespace {

// The links sit where the records keep 2,564 and 384 unnamed bytes.
static_assert(sizeof(QuenloLauncherCModLink) * 8 + sizeof(std::int32_t) == sizeof QuenloLauncherCModPackage{}.unused_a);
// Eight links of 64 + 256 bytes make 2,560, and the 4-byte count behind them brings the block to
// 2,564. The feature record must reserve just as much, since links_of and put_links use the same
// offsets for both record types.
static_assert(sizeof QuenloLauncherCModPackage{}.unused_a == sizeof QuenloLauncherCModFeature{}.unused_a);
// 128 + 256 = 384, so the project link fills the second block exactly. Changing either array's
// size stops the build here instead of shifting what the memcpy calls below read.
static_assert(sizeof ModRecordLinks{}.source_label + sizeof ModRecordLinks{}.source_url ==
              sizeof QuenloLauncherCModPackage{}.unused_b);
static_assert(sizeof QuenloLauncherCModPackage{}.unused_b == sizeof QuenloLauncherCModFeature{}.unused_b);

constexpr const char* kFailed = "The mod operation failed.";

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Takes the array by reference so that N is its real size; a plain pointer would not compile. Only
// the last byte is written, so a shorter text keeps its content and a completely filled field
// loses its final byte.
template <std::size_t N>
void seal(char (&text)[N]) {
    text[N - 1] = '\0';
}

// Builds a separate copy and cleans up only that: the record itself stays as the table filled it.
template <typename Record>
ModRecordLinks links_of(const Record& r) {
    ModRecordLinks out;
    std::memcpy(out.links, r.unused_a, sizeof out.links);
    // The count follows the links directly, at byte 8 * 320 = 2,560.
    std::memcpy(&out.link_count, r.unused_a + sizeof out.links, sizeof out.link_count);
    std::memcpy(out.source_label, r.unused_b, sizeof out.source_label);
    std::memcpy(out.source_url, r.unused_b + sizeof out.source_label, sizeof out.source_url);
    for (QuenloLauncherCModLink& l : out.links) {
        seal(l.label);
        seal(l.url);
    }
    seal(out.source_label);
    seal(out.source_url);
    // The record has room for eight.
    if (out.link_count < 0) out.link_count = 0;
    // The count comes out of raw bytes and can hold any number. Kept within 0..8, it can bound a
    // loop over links: 12 becomes 8 and -3 becomes 0.
    if (out.link_count > 8) out.link_count = 8;
    return out;
}

// The mirror of links_of, with the same offsets in both directions. Nothing is checked on the way
// in; the clamping and sealing happen when the links are read back.
template <typename Record>
void put_links(Record& r, const ModRecordLinks& in) {
    std::memcpy(r.unused_a, in.links, sizeof in.links);
    std::memcpy(r.unused_a + sizeof in.links, &in.link_count, sizeof in.link_count);
    std::memcpy(r.unused_b, in.source_label, sizeof in.source_label);
    std::memcpy(r.unused_b + sizeof in.source_label, in.source_url, sizeof in.source_url);
}

// A null end makes ImGui read up to the NUL. Slices from the middle of a text have no NUL of their
// own and must pass their end.
void dim_text(const LauncherTheme& theme, const char* begin, const char* end) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
    ImGui::TextUnformatted(begin, end);
    ImGui::PopStyleColor();
}

}  // namespace

ModRecordLinks mod_record_links(const QuenloLauncherCModPackage& package) { return links_of(package); }
ModRecordLinks mod_record_links(const QuenloLauncherCModFeature& feature) { return links_of(feature); }
void mod_record_put_links(QuenloLauncherCModPackage& package, const ModRecordLinks& links) {
    put_links(package, links);
}
void mod_record_put_links(QuenloLauncherCModFeature& feature, const ModRecordLinks& links) {
    put_links(feature, links);
}

std::int32_t mod_feature_camera(const QuenloLauncherCModFeature& feature) { return feature.camera; }
std::int32_t mod_feature_tag(const QuenloLauncherCModFeature& feature) { return feature.tag; }
void mod_feature_put_camera_and_tag(QuenloLauncherCModFeature& feature, std::int32_t camera, std::int32_t tag) {
    feature.camera = camera;
    feature.tag = tag;
}

// The links and the project link are not covered here, for packages or features; links_of seals
// those in the copy it returns.
void mod_record_seal(QuenloLauncherCModPackage& r) {
    seal(r.id);
    seal(r.version);
    seal(r.name);
    seal(r.author);
    seal(r.description);
    seal(r.license);
    seal(r.status);
}
void mod_record_seal(QuenloLauncherCModFeature& r) {
    seal(r.id);
    seal(r.package_id);
    seal(r.version);
    seal(r.package_name);
    seal(r.name);
    seal(r.author);
    seal(r.description);
    seal(r.group);
    seal(r.status);
}
void mod_record_seal(QuenloLauncherCModOption& r) {
    seal(r.id);
    seal(r.label);
    seal(r.description);
    seal(r.group);
    seal(r.value);
    seal(r.default_value);
}
void mod_record_seal(QuenloLauncherCModChoice& r) {
    seal(r.value);
    seal(r.label);
}
void mod_record_seal(QuenloLauncherCModVersion& r) { seal(r.version); }
void mod_record_seal(QuenloLauncherCModIssue& r) {
    seal(r.resource);
    seal(r.message);
    seal(r.other_package);
    seal(r.other_feature);
}
void mod_record_seal(QuenloLauncherCModPathResource& r) {
    seal(r.id);
    seal(r.name);
    seal(r.description);
    seal(r.path);
    seal(r.status_text);
    seal(r.extensions);
    seal(r.filter_description);
    seal(r.kind);
}

// A null model is ignored, so callers can report without checking for one first.
void mod_set_status(LauncherModel* model, const char* text) {
    if (model != nullptr) copy_text_utf8(model->mod_status, sizeof model->mod_status, text);
}

void mod_report_failure(LauncherModel* model) {
    if (model == nullptr) return;
    const ::LauncherModOps* ops = model->mod_ops;
    // The table, its last_error entry and the text it returns may each be missing; all these
    // cases, and an empty text, end in kFailed.
    const char* error = (ops != nullptr && ops->last_error != nullptr) ? ops->last_error(ops->user_data) : nullptr;
    mod_set_status(model, (error != nullptr && error[0] != '\0') ? error : kFailed);
}

// All five entries must be present. A table that can list features but not change them counts as
// having none.
bool mod_table_has_features(const ::LauncherModOps* ops) {
    return ops != nullptr && ops->feature_count != nullptr && ops->get_feature != nullptr &&
           ops->get_option != nullptr && ops->set_feature_enabled != nullptr && ops->set_option_value != nullptr;
}

// An empty extension counts as none, since the install pattern would otherwise be a bare "*". The
// result is the table's own string or a literal, so the caller must not free it.
const char* mod_package_extension(const ::LauncherModOps* ops) {
    return (ops != nullptr && ops->extension != nullptr && ops->extension[0] != '\0') ? ops->extension : ".radade";
}

const char* mod_package_filter_label(const ::LauncherModOps* ops) {
    return (ops != nullptr && ops->file_type != nullptr && ops->file_type[0] != '\0')
               ? ops->file_type
               : "PSXQuenlo mod package (.radade)";
}

void request_mod_install(LauncherModel* model) {
    if (model == nullptr || model->mod_ops == nullptr) return;
    const ::LauncherModOps* ops = model->mod_ops;
    char pattern[64];
    // With the default extension this gives "*.radade". The braces in the request below copy the
    // array into a list of strings, so the request does not depend on this local buffer.
    copy_text_utf8(pattern, sizeof pattern, (std::string("*") + mod_package_extension(ops)).c_str());
    request_open_file(model, "Install Mod Package", {pattern}, mod_package_filter_label(ops),
                      [model, ops](const char* path) {
                          // No path means nothing was chosen, so the previous status stays. The
                          // callback holds model and ops as plain pointers, and both must still
                          // exist when the dialog answers.
                          if (path == nullptr) return;
                          // Only a return of exactly 1 counts as installed. A table without
                          // install_archive takes the failure branch as well.
                          if (ops->install_archive != nullptr && ops->install_archive(ops->user_data, path) == 1) {
                              mod_set_status(model, ui_text("Package installed. Changes apply when you press PLAY."));
                          } else {
                              mod_report_failure(model);
                          }
                      });
}

void draw_mod_link(const char* label, const char* url, const LauncherTheme& theme) {
    // Only web addresses open: a manifest's file: URL or path stays text.
    if (launcher_url_openable(url)) {
        link_widget(label, url);
        return;
    }
    const char* text = ui_text(label);
    dim_text(theme, text, text + std::strlen(text));
}

// Cuts the author text into plain runs and links, left to right. Each round takes the link label
// that occurs earliest from offset on, draws the text before it, then the link, and continues
// behind it. For "Ann & Bob" with a link labelled "Bob", best is 6: "Ann & " is drawn dim, "Bob"
// as the link, and offset 9 ends the loop.
void draw_author_line(const char* author, const QuenloLauncherCModLink* links, int link_count,
                      const LauncherTheme& theme) {
    if (author == nullptr || author[0] == '\0') return;
    dim_text(theme, "by: ", nullptr);
    ImGui::SameLine(0, 0);
    const std::string_view text(author);
    if (links == nullptr || link_count <= 0) {
        dim_text(theme, text.data(), text.data() + text.size());
        return;
    }
    if (link_count > 8) link_count = 8;
    std::size_t offset = 0;
    for (;;) {
        std::size_t best = std::string_view::npos;
        int found = -1;
        for (int i = 0; i < link_count; ++i) {
            const std::string_view label(links[i].label, strnlen(links[i].label, sizeof links[i].label));
            // An empty label would be found at offset itself with length 0, so offset would never
            // advance and the loop would not end.
            if (label.empty() || links[i].url[0] == '\0') continue;
            const std::size_t at = text.find(label, offset);
            // The strict comparison lets the earlier entry win a tie: with "Ann" listed before
            // "Ann Lee", the text "Ann Lee" links only "Ann".
            if (at != std::string_view::npos && at < best) {
                best = at;
                found = i;
            }
        }
        if (found < 0) {
            dim_text(theme, text.data() + offset, text.data() + text.size());
            return;
        }
        if (best > offset) {
            dim_text(theme, text.data() + offset, text.data() + best);
            ImGui::SameLine(0, 0);
        }
        // draw_mod_link needs NUL-ended strings, while these fields may be filled to their last
        // byte, so bounded copies are made.
        const std::string label(links[found].label, strnlen(links[found].label, sizeof links[found].label));
        const std::string url(links[found].url, strnlen(links[found].url, sizeof links[found].url));
        // The start position tells repeated labels apart: in "Bob, Bob" the two links get the IDs
        // 0 and 5.
        ImGui::PushID(static_cast<int>(best));
        draw_mod_link(label.c_str(), url.c_str(), theme);
        ImGui::PopID();
        offset = best + label.size();
        // Leaving before SameLine matters: otherwise the caller's next widget would land on the
        // author line.
        if (offset >= text.size()) return;
        ImGui::SameLine(0, 0);
    }
}

}  // namespace corvantel
