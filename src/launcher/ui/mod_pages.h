#pragma once
// The mods view's pages: the option widgets, the installed-packages page, the
// features page and the files a feature needs from the user's own disk. The
// pages keep no mod data: each frame reads the port's mod table anew, and
// every change is one synchronous call whose outcome goes to `mod_status`.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/mods/mod_ops_words.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {

struct LauncherModel;
struct LauncherTheme;

// One link of a package or feature record; its label may occur in the
// author text.
struct QuenloLauncherCModLink {
    char label[64];
    char url[256];
};

// The links and the project link of a record. The mod system's records keep
// them in bytes it does not name; these read and write them there.
struct ModRecordLinks {
    QuenloLauncherCModLink links[8];
    std::int32_t link_count;
    char source_label[128];
    char source_url[256];
};
ModRecordLinks mod_record_links(const QuenloLauncherCModPackage& package);
ModRecordLinks mod_record_links(const QuenloLauncherCModFeature& feature);
void mod_record_put_links(QuenloLauncherCModPackage& package, const ModRecordLinks& links);
void mod_record_put_links(QuenloLauncherCModFeature& feature, const ModRecordLinks& links);
// The feature record's camera flag and tag (0 none, 1 experimental, 2 developer).
std::int32_t mod_feature_camera(const QuenloLauncherCModFeature& feature);
std::int32_t mod_feature_tag(const QuenloLauncherCModFeature& feature);
void mod_feature_put_camera_and_tag(QuenloLauncherCModFeature& feature, std::int32_t camera, std::int32_t tag);

// Every text field of a record the table filled ends inside its array, so a
// table that fills a field to its last byte cannot run a read past it.
void mod_record_seal(QuenloLauncherCModPackage& r);
void mod_record_seal(QuenloLauncherCModFeature& r);
void mod_record_seal(QuenloLauncherCModOption& r);
void mod_record_seal(QuenloLauncherCModChoice& r);
void mod_record_seal(QuenloLauncherCModVersion& r);
void mod_record_seal(QuenloLauncherCModIssue& r);
void mod_record_seal(QuenloLauncherCModPathResource& r);

// A record's text field up to its NUL or its end.
template <std::size_t N>
std::string mod_field(const char (&text)[N]) {
    std::size_t n = 0;
    while (n < N && text[n] != '\0') ++n;
    return std::string(text, n);
}

// After a mod call that failed, or could not be made: `mod_status` becomes
// the table's last error, else "The mod operation failed.".
void mod_report_failure(LauncherModel* model);
void mod_set_status(LauncherModel* model, const char* text);

// The table offers the per-feature interface (the packages page then leaves
// switching and options to the features page).
bool mod_table_has_features(const ::LauncherModOps* ops);
// The install dialog's extension (".radade" when the table gives none) and
// the description of its pattern.
const char* mod_package_extension(const ::LauncherModOps* ops);
const char* mod_package_filter_label(const ::LauncherModOps* ops);
// "Install <extension>": asks for an archive and installs it through the table.
void request_mod_install(LauncherModel* model);

// Option widgets. draw_mod_option draws one option row of a feature and
// writes a changed value through `set_option_value`.
void draw_mod_option(LauncherModel* model, const QuenloLauncherCModFeature& feature,
                     const QuenloLauncherCModOption& option);
// The widget of an option row by its type (the label, then a checkbox, a
// "##choice" combo fed by `choice`, a text field or the integer editor);
// true when the user changed the value held in `work`.
using ModChoiceReader = std::function<bool(std::int32_t index, QuenloLauncherCModChoice& out)>;
bool draw_mod_option_widget(const QuenloLauncherCModOption& option, const ModChoiceReader& choice, char work[128],
                            bool* hovered);
void draw_mod_option_tooltip(const QuenloLauncherCModOption& option);
// The integer editor: true when a value on the option's grid was committed
// into value_out.
bool draw_integer_option(const QuenloLauncherCModOption& option, char value_out[128]);
// A value as the integer editor reads it: a signed decimal (leading blanks
// and a sign allowed); min when out of range or followed by other text; 0
// when empty.
std::int64_t mod_integer_parse(const char* value, std::int64_t min);
// The value the editor commits for what the user typed: limited to max,
// raised to min, then down onto the grid min, min + step, ...
std::int64_t mod_integer_on_grid(std::int64_t typed, std::int64_t min, std::int64_t max, std::int64_t step);

// Packages page.
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);
void draw_author_line(const char* author, const QuenloLauncherCModLink* links, int link_count,
                      const LauncherTheme& theme);
bool mod_package_matches(const char* query, const QuenloLauncherCModPackage& package);
// A manifest's link: a link opening the address when it is http or https,
// else the label as plain text.
void draw_mod_link(const char* label, const char* url, const LauncherTheme& theme);

// Features page.
struct ModFeatureRow {
    std::int32_t index;  // in the table's get_feature numbering
    QuenloLauncherCModFeature feature;
};
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
bool mod_feature_matches(const char* query, const QuenloLauncherCModFeature& feature);
bool mod_feature_row_less(const ModFeatureRow& a, const ModFeatureRow& b);
// "Disable all": every shown, enabled feature off, or none of them.
void mod_disable_all(LauncherModel* model);

// Resources: what a feature needs from the user's disk, through the table's
// optional resource entries (each piece does nothing without them).
using ModResourceDone = std::function<void(const char* path, bool accepted)>;
// The picker patterns of a resource: its extensions split at ',' with the
// empty pieces dropped.
std::vector<std::string> mod_resource_patterns(const char* extensions);
bool mod_resource_is_folder(const QuenloLauncherCModPathResource& resource);
// Asks for one file or folder and hands it to `set_resource`.
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const QuenloLauncherCModPathResource& resource, ModResourceDone done = {});
// Asks, one after the other, for the feature's required resources without a
// path, from index `first` on.
void prompt_missing_mod_resources(LauncherModel* model, const std::string& package_id, const std::string& feature_id,
                                  int first);
// The "Files" section of the features page's detail pane.
void draw_mod_resource_files(LauncherModel* model, const LauncherTheme& theme,
                             const QuenloLauncherCModFeature& feature);

// One file the lobby's mods still need on this machine.
struct LobbyModResource {
    std::string package_id;
    std::string feature_id;
    std::string package_name;  // shown in brackets
    QuenloLauncherCModPathResource resource;
};
// One frame of the lobby's "Mod files needed" dialog over the list of files
// still missing; it opens by itself when that list grows.
void draw_lobby_mod_files_modal(LauncherModel* model, const LauncherTheme& theme,
                                const std::vector<LobbyModResource>& entries, bool is_host);
// The dialog's open flag and last list key, back to their start.
void lobby_mod_files_modal_reset();
bool lobby_mod_files_modal_open();

}  // namespace corvantel
