// The first-run setup wizard: the toolchain page of ports that build, then
// the BIOS, the game image (or disc set) and the optional conversion, and
// the "Setup progress" modal while the launcher's background job runs. The
// wizard never downloads or builds anything itself: its buttons start the
// launcher core's job, which calls the port's own hooks.
#include "launcher/ui/setup_wizard.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/bios/launcher_bios.h"
#include "launcher/emoji/emoji_text.h"
#include "launcher/image/launcher_image.h"
#include "launcher/jobs/launcher_job.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"

namespace corvantel {
namespace {

constexpr const char* kToolchainPage = "https://github.com/quenlo-tools/cmake-clang";
constexpr const char* kToolchainReleases = "https://github.com/quenlo-tools/cmake-clang/releases";
constexpr const char* kRedumperPage = "https://github.com/superg/redumper";
// Three bytes of UTF-8, which setup_status_cut has to count in both the measured width and the
// output size.
constexpr const char* kEllipsis = "\xE2\x80\xA6";

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Null and empty both count as missing, which is what lets title_of, noun_of and the conversion
// texts fall back to built-in words.
bool has_text(const char* t) { return t != nullptr && t[0] != '\0'; }
const char* title_of(const LauncherModel* m) { return has_text(m->title) ? m->title : "this game"; }
const char* noun_of(const LauncherModel* m) { return has_text(m->media_noun) ? m->media_noun : "ROM"; }

// Null text matches nothing, so an unset console name is harmless. For "psx" in "my PSX" the
// lengths are 3 and 6, and the match is found at the last start position, 3.
bool contains_nocase(const char* text, const char* piece) {
    if (text == nullptr) return false;
    const std::size_t n = std::strlen(text), k = std::strlen(piece);
    // The bound is written as a sum because n - k would wrap around to a huge unsigned value when
    // the piece is longer than the text.
    for (std::size_t i = 0; i + k <= n; ++i) {
        std::size_t j = 0;
        // The casts keep bytes above 127 from reaching tolower as negative values, which is
        // undefined.
        while (j < k && std::tolower(static_cast<unsigned char>(text[i + j])) ==
                            std::tolower(static_cast<unsigned char>(piece[j])))
            ++j;
        if (j == k) return true;
    }
    return false;
}

// Uses TextUnformatted, so a percent sign in a path or a message is printed and not read as a
// format.
void text_in(ThemeColor colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A wrap position of 0 wraps at the right edge of the window's content area.
void wrapped_in(ThemeColor colour, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// Tests the item drawn last, so it must directly follow its widget. Null text shows nothing, which
// lets callers pass a block reason straight in. ImGui reports no hover over a disabled widget
// unless the flag asks for it.
void tooltip_when_hovered(const char* text, bool disabled) {
    if (text != nullptr && ImGui::IsItemHovered(disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0))
        ImGui::SetTooltip("%s", text);
}

// A size text of "--" counts as no usable file even when a path is set. The disc verdict plays no
// part here, unlike in the "Needed" mark of draw_game_step.
bool rom_ready(const LauncherModel* m) {
    return m->rom.selected && m->rom.path[0] != '\0' && std::strcmp(m->rom.size_text, "--") != 0;
}

bool disc_based(const LauncherModel* m) { return m->profile != nullptr && m->profile->disc_based; }

// The disc verdict: 0 not recognised and 3 failed leave the set not ready.
bool disc_not_ready(const LauncherModel* m) {
    return disc_based(m) && (m->disc_identity.verdict == 0 || m->disc_identity.verdict == 3);
}

// Set when the wizard closed its popup this frame (a job started, or the
// setup was confirmed): nothing more is drawn into it.
bool g_closed = false;

// CloseCurrentPopup acts on the popup being drawn, so this must run between its begin and end. The
// rest of the frame's code still executes, and g_closed is what tells it to stop drawing.
void close_wizard() {
    ImGui::CloseCurrentPopup();
    g_closed = true;
}

// Call this right after starting a job. When the start left job_running unset, the wizard stays
// open and can show the error text; when it returns true, the caller has to stop drawing.
bool job_started_hides(LauncherModel* m) {
    if (!m->job_running) return false;
    close_wizard();
    return true;
}

// The job's status and the error are independent and can both show. Each gap is added only with
// its text, so empty fields take no space.
void status_rows(LauncherModel* m, const LauncherTheme& theme, float status_gap, float error_gap) {
    if (m->job_status[0] != '\0') {
        gap(status_gap);
        wrapped_in(theme.ok, m->job_status);
    }
    if (m->error_text[0] != '\0') {
        gap(error_gap);
        wrapped_in(theme.warn, m->error_text);
    }
}

// A fitted path row: the text, "OK" or "Needed", then the Browse button.
void path_row(const LauncherTheme& theme, const char* path, const char* empty, float width, bool ok,
              ThemeColor path_colour) {
    char shown[512];
    fit_text_ellipsis(has_text(path) ? path : empty, width, shown, sizeof shown);
    ImGui::TextColored(vec(ok ? theme.ok : theme.warn), "%s", ok ? "OK" : "Needed");
    ImGui::SameLine();
    text_in(path_colour, shown);
    // The row is left open on purpose: the caller's next widget, the Browse button, lands on the
    // same line.
    ImGui::SameLine();
}

// One page serves both the first install and the update, with `update` choosing the texts. It
// leads on only by starting the toolchain job, or through "Skip for now" when an update is
// offered.
void draw_toolchain_page(LauncherModel* m, const LauncherTheme& theme) {
    // Skipping the update turns this off, so the page then reads as a plain install page. Back on
    // the setup page clears the skip flag and brings the offer back.
    const bool update = m->toolchain_installed && m->toolchain_update_available && !m->toolchain_update_skipped;
    char line[512];
    text_in(theme.accent, update ? "Toolchain update" : "Build tools");
    std::snprintf(line, sizeof line,
                  update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                           "install for this session, or install from an offline zip."
                         : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                           "(cmake-clang-v1), or provide a matching zip for offline setup.",
                  title_of(m));
    wrapped_in(theme.text_dim, line);
    gap(12);
    ImGui::TextUnformatted("1. Portable toolchain");
    wrapped_in(theme.text_dim,
               "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles (no "
               "per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a release "
               "asset from the repo below).");
    // One known version is enough to show the line; the side that is not known shows a dash.
    if (update || m->toolchain_installed_version_present || m->toolchain_latest_version_present) {
        char installed[64];
        char latest[64];
        launcher_copy_text(installed, sizeof installed,
                           m->toolchain_installed_version_present ? m->toolchain_installed_version : "—");
        launcher_copy_text(latest, sizeof latest,
                           m->toolchain_latest_version_present ? m->toolchain_latest_version : "—");
        std::snprintf(line, sizeof line, "Installed: %s   Latest: %s", installed, latest);
        text_in(update ? theme.warn : theme.ok, line);
    }
    text_in(theme.text_dim, "Source / manual download:");
    ImGui::SameLine();
    link_widget("cmake-clang toolchain", kToolchainPage);
    tooltip_when_hovered(kToolchainPage, false);
    // The checkbox works on a copy, and the model's flag is written only in the frame in which the
    // user changes it.
    bool automatic = m->toolchain_auto_download != 0;
    if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                        &automatic)) {
        m->toolchain_auto_download = automatic ? 1 : 0;
        if (automatic) m->error_text[0] = '\0';
    }
    // Tests the flag after the checkbox has run, so unchecking it shows the zip row in the same
    // frame.
    if (!m->toolchain_auto_download) {
        ImGui::TextUnformatted("Toolchain zip");
        wrapped_in(theme.text_dim, "Download a cmake-clang-v1-*.zip asset from the toolchain's release page:");
        link_widget("Toolchain releases", kToolchainReleases);
        tooltip_when_hovered(kToolchainReleases, false);
        const bool has_zip = m->toolchain_zip_path[0] != '\0';
        path_row(theme, m->toolchain_zip_path, "(none selected)", 320, has_zip, has_zip ? theme.text : theme.text_dim);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
        if (ImGui::Button("Browse zip…##tc", ImVec2(128, 32))) {
            LauncherPickerRequest request;
            request.title = "Select cmake-clang-v1 toolchain zip";
            request.patterns = {"*.zip"};
            request.description = "Toolchain zip archives";
            request.default_path = m->toolchain_zip_path;
            request.in_setup_wizard = true;
            // The callback holds the model pointer, so the model must outlive the request. A null
            // path leaves the earlier zip as it was, and a new choice also drops the old error.
            request.on_done = [m](const char* path) {
                if (path == nullptr) return;
                launcher_copy_text(m->toolchain_zip_path, sizeof m->toolchain_zip_path, path);
                m->error_text[0] = '\0';
            };
            run_picker_request(m, request);
        }
        ImGui::PopStyleVar();
    }
    status_rows(m, theme, 0, 0);
    gap(14);
    const bool can = launcher_toolchain_can_continue(m) != 0;
    if (!can) ImGui::BeginDisabled();
    const bool next = ImGui::Button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34));
    if (!can) ImGui::EndDisabled();
    // Must come after EndDisabled but before another widget: the button is still the last item,
    // and the tooltip explains why it is greyed out.
    if (!can) tooltip_when_hovered("Enable automatic download or select a toolchain zip", true);
    if (next && can) {
        launcher_start_toolchain_job(m);
        // Without this return the skip button below would still be drawn into a popup that has
        // just been closed.
        if (job_started_hides(m)) return;
    }
    if (update) {
        ImGui::SameLine();
        if (ImGui::Button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_toolchain_skip(m);
        tooltip_when_hovered("Keep the installed toolchain for this session.", false);
    }
}

// Chooses the title and note from three states, tested in this order: the chosen BIOS needs a
// build, the game has build support and only wants its files confirmed, or the files are picked
// for the first time. The first state wins even when the second also holds.
void draw_header(LauncherModel* m, const LauncherTheme& theme, SetupConsoleClass cls) {
    const bool b = launcher_has_build_support(m) != 0;
    const bool n = launcher_bios_needs_build(m) != 0;
    char title[256];
    char note[768];
    if (n) {
        if (launcher_can_prepare_bios(m)) {
            launcher_copy_text(title, sizeof title, launcher_bios_prepare_title(m));
            launcher_copy_text(note, sizeof note, launcher_bios_prepare_note(m));
        } else {
            launcher_copy_text(title, sizeof title, "Rebuild required for this BIOS");
            std::snprintf(note, sizeof note,
                          "%s was built against a different BIOS. Keep your selection below and choose Generate & "
                          "rebuild to compile this one in (you need a disc image for that), or switch back to OpenBIOS "
                          "to play now.",
                          title_of(m));
        }
    } else if (b) {
        // With a required BIOS and the noun "ROM" this gives "Confirm BIOS and ROM", the same
        // words the confirm button of draw_setup_page uses.
        std::snprintf(title, sizeof title, m->bios_required ? "Confirm BIOS and %s" : "Confirm %s", noun_of(m));
        if (cls == SetupConsoleClass::kPlayStation && m->bios_required) {
            std::snprintf(note, sizeof note,
                          "This build is already generated. Select a PlayStation BIOS (or keep OpenBIOS) and a "
                          "Redump-style .cue with sibling .bin tracks so %s can launch. Your previous disc/BIOS picks "
                          "were cleared from settings.",
                          title_of(m));
        } else {
            std::snprintf(note, sizeof note,
                          m->bios_required ? "This build is already ready. Confirm a BIOS image and a playable %s "
                                             "below — previous picks were cleared from settings."
                                           : "This build is already ready. Confirm a playable %s below — the previous "
                                             "pick was cleared from settings.",
                          noun_of(m));
        }
    } else {
        launcher_copy_text(title, sizeof title, "Setup required");
        const char* form =
            "%s needs a playable %s before you can launch. Pick your file below (you must legally own "
            "this dump).";
        if (cls == SetupConsoleClass::kSuperNintendo) {
            form =
                "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must "
                "legally own this dump).";
        } else if (m->bios_required) {
            form = cls == SetupConsoleClass::kPlayStation ? "%s needs a %s to launch. You must legally own the dumps."
                   : cls == SetupConsoleClass::kGameBoyAdvance
                       ? "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both "
                         "below (you must legally own these dumps)."
                       : "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must "
                         "legally own these dumps).";
        }
        // Whichever form was chosen takes the title first and the noun second. A new form must
        // keep both in that order, because the arguments are shared.
        std::snprintf(note, sizeof note, form, title_of(m), noun_of(m));
    }
    text_in(theme.accent, title);
    wrapped_in(theme.text_dim, note);
    gap(10);
}

// Starts from generic texts and replaces them for two consoles. It is drawn only when a BIOS is
// required, which is why its number is fixed at 1 and the later steps shift by one.
void draw_bios_step(LauncherModel* m, const LauncherTheme& theme, SetupConsoleClass cls) {
    const char* heading = "1. BIOS";
    const char* note = "Browse for a BIOS image required by this console.";
    const char* picker = "Select BIOS file";
    const char* empty = "(none selected)";
    if (cls == SetupConsoleClass::kGameBoyAdvance) {
        heading = "1. GBA BIOS (required)";
        note =
            "Browse for your gba_bios.bin dump (16 KB, SHA-1 300c20df… — dumped from a Game Boy Advance). Setup "
            "packages do not ship a redistributable GBA BIOS.";
        picker = "Select GBA BIOS (gba_bios.bin)";
    } else if (cls == SetupConsoleClass::kPlayStation) {
        heading = "1. PlayStation BIOS (optional)";
        note = "Optional — OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).";
        picker = "Select PlayStation BIOS (SCPH1001.BIN)";
        empty = "OpenBIOS";
    }
    ImGui::TextUnformatted(heading);
    wrapped_in(theme.text_dim, note);
    const bool has_path = m->settings.bios_path[0] != '\0';
    // "OK" comes from bios_usable and not from the path, so the row can read "OK OpenBIOS" while
    // no file has been picked.
    path_row(theme, m->settings.bios_path, empty, 300, m->bios_usable != 0, has_path ? theme.text : theme.text_dim);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    if (ImGui::Button("Browse BIOS##setup", ImVec2(120, 32))) request_bios_picker(m, picker, true);
    if (cls == SetupConsoleClass::kPlayStation) {
        ImGui::SameLine();
        // Greyed out when no file is set, as there is nothing to switch away from. has_path was
        // read before the buttons, so BeginDisabled and EndDisabled stay paired even if the click
        // changes the path in between.
        if (!has_path) ImGui::BeginDisabled();
        if (ImGui::Button("Use OpenBIOS##setup", ImVec2(128, 32)) && has_path) launcher_select_bios(m, "");
        if (!has_path) ImGui::EndDisabled();
        tooltip_when_hovered(has_path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.",
                             true);
    }
    ImGui::PopStyleVar();
    if (m->bios_status[0] != '\0')
        wrapped_in(m->bios_identified || m->bios_needs_build ? theme.warn : theme.text_dim, m->bios_status);
    gap(12);
}

// Replaces the single image row for games with more than one disc. Each disc has its own row and
// Browse button, and the search button can fill in the rest once one disc is located.
void draw_disc_set(LauncherModel* m, const LauncherTheme& theme, const char* step) {
    const std::int32_t count = launcher_disc_count(m);
    const std::int32_t found = launcher_disc_found_count(m);
    char line[256];
    std::snprintf(line, sizeof line, "%s. Disc images (%d)", step, count);
    ImGui::TextUnformatted(line);
    std::snprintf(line, sizeof line, "%d of %d located", found, count);
    // Turns to the ok colour only when the whole set is there: 2 of 3 still warns.
    text_in(found == count ? theme.ok : theme.warn, line);
    ImGui::SameLine();
    text_in(theme.text_dim, "- all discs are required.");
    ImGui::SameLine();
    text_in(theme.text_dim, "(?)");
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
        ImGui::TextUnformatted(
            "Accepted PlayStation dumps: a .cue with its .bin tracks, a .chd, or the .car re-release image. A "
            "single-track .bin or .iso cannot become multitrack. Make dumps from the physical disc with redumper, "
            "and point Generate at the .cue.");
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    // Room for one row per disc plus the padding above and below, since the scrollbar is off and
    // rows beyond the height would be out of reach. With a padding of 8, rows of 24 and three
    // discs this is 16 + 72 = 88.
    const float height = 2 * style.WindowPadding.y + static_cast<float>(count) * ImGui::GetFrameHeightWithSpacing();
    if (ImGui::BeginChild("##setup_discs", ImVec2(0, height), true, ImGuiWindowFlags_NoScrollbar)) {
        for (std::int32_t i = 0; i < count; ++i) {
            // The Browse buttons share one label, so the row index is what keeps their ids apart.
            ImGui::PushID(i);
            const char* label = launcher_disc_label(m, i);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(label);
            ImGui::SameLine(72);
            // Keeps 100 pixels back for the 88 pixel button and a little space, so 500 available
            // leaves 400 for the path.
            const float width = ImGui::GetContentRegionAvail().x - 100;
            char shown[512];
            const char* path = launcher_disc_path(m, i);
            // The row shows the best it knows: the path of a file that exists, else the name of
            // the file it expects, dimmed, else "(not selected)".
            if (launcher_disc_exists(m, i)) {
                fit_text_ellipsis(path, width, shown, sizeof shown);
                ImGui::TextUnformatted(shown);
                tooltip_when_hovered(path, false);
            } else if (const char* expected = launcher_disc_file_name(m, i); has_text(expected)) {
                fit_text_ellipsis(expected, width, shown, sizeof shown);
                text_in(theme.text_dim, shown);
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("Look for a file named:\n%s", expected);
            } else {
                text_in(theme.text_dim, "(not selected)");
            }
            // Measured from the right edge of the content by the button's own width, so the
            // buttons line up whatever the length of the path.
            ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 88);
            if (ImGui::Button("Browse", ImVec2(88, 0))) {
                LauncherPickerRequest request;
                char title[160];
                std::snprintf(title, sizeof title, "Select %s (.cue/.bin/.car/.chd)", label);
                request.title = title;
                request.patterns = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
                request.description = "Disc image (.cue .bin .img .iso .car .chd)";
                request.in_setup_wizard = true;
                // The disc index is captured by value, so each request keeps its own row's number
                // after the loop has moved on. A null choice changes nothing.
                request.on_done = [m, i](const char* chosen) {
                    if (chosen != nullptr) launcher_disc_set_path(m, i, chosen);
                };
                run_picker_request(m, request);
            }
            ImGui::PopID();
        }
    }
    // Outside the if, because ImGui wants EndChild even when BeginChild returned false.
    ImGui::EndChild();
    // The search needs one located disc to start from and at least one still missing. With three
    // discs it is enabled at 1 and 2 found, and disabled at 0 and 3.
    const bool can_find = found >= 1 && found < count;
    if (!can_find) ImGui::BeginDisabled();
    if (ImGui::Button("Find other discs", ImVec2(150, 28)) && can_find) {
        // The outcome goes into job_status, which draw_setup_page prints through status_rows
        // further down in the same frame. It stays there until something else overwrites or clears
        // it.
        const std::int32_t more = launcher_find_other_discs(m);
        if (more > 0) {
            std::snprintf(m->job_status, sizeof m->job_status, "Located %d more disc image(s).", more);
        } else {
            launcher_copy_text(m->job_status, sizeof m->job_status,
                               "No sibling disc images found next to the one you picked -- browse for them.");
        }
    }
    if (!can_find) ImGui::EndDisabled();
    if (found == 0) tooltip_when_hovered("Pick one disc first, then this looks for the rest.", true);
}

// The extension of the file name, with its dot ("" when none).
std::string extension_of(const char* path) {
    // Only the part after the last slash is searched, so a dot in a folder name does not count:
    // "/a.b/disc" gives "". The last dot wins, so "disc.v2.bin" gives ".bin".
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr ? std::string(dot) : std::string();
}

// Draws the image step as a disc set or as a single file with its verdict and hints. The step
// number is 2 after a BIOS step and 1 without one.
void draw_game_step(LauncherModel* m, const LauncherTheme& theme, SetupConsoleClass cls) {
    const char* step = m->bios_required ? "2" : "1";
    if (launcher_disc_count(m) > 1) {
        draw_disc_set(m, theme, step);
        return;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%s. %s image", step, noun_of(m));
    ImGui::TextUnformatted(line);
    if (cls == SetupConsoleClass::kPlayStation) {
        wrapped_in(theme.text_dim,
                   "Accepted dumps: a .cue with its .bin tracks, a .chd, or the .car re-release image. A single-track "
                   ".bin or .iso cannot become multitrack, and the number of tracks the game needs matters. Dump the "
                   "physical disc with redumper.");
        link_widget("Open redumper", kRedumperPage);
        tooltip_when_hovered(kRedumperPage, false);
    } else {
        wrapped_in(theme.text_dim,
                   cls == SetupConsoleClass::kGameBoyAdvance  ? "Select your verified Game Boy Advance ROM (.gba)."
                   : cls == SetupConsoleClass::kSuperNintendo ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                              : "Select your game ROM file.");
    }
    // A selected file can still be "Needed": its size text may be "--", or the disc verdict may be
    // 0 or 3. Games that are not disc based skip the verdict test.
    const bool needed = !m->rom.selected || std::strcmp(m->rom.size_text, "--") == 0 || disc_not_ready(m);
    path_row(theme, m->rom.path, "(none selected)", 360, !needed, needed ? theme.warn : theme.ok);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    char button[96];
    std::snprintf(button, sizeof button, "Browse %s##setup", noun_of(m));
    if (ImGui::Button(button, ImVec2(128, 32))) {
        char title[96];
        std::snprintf(title, sizeof title,
                      cls == SetupConsoleClass::kPlayStation ? "Select %s (.cue/.bin/.car/.chd)" : "Select %s",
                      noun_of(m));
        // The model's own patterns take precedence over the profile's. Patterns, count and filter
        // all switch on this one test, so a list is never paired with the other list's count; with
        // neither source they are null and 0.
        const bool own = m->file_patterns != nullptr && m->file_pattern_count > 0;
        const ConsoleProfile* p = m->profile;
        request_rom_picker(m, title, own ? m->file_patterns : (p ? p->file_patterns : nullptr),
                           own ? m->file_pattern_count : (p ? p->file_pattern_count : 0),
                           own ? m->file_filter : (p ? p->file_filter : nullptr), true);
    }
    ImGui::PopStyleVar();
    if (disc_based(m)) draw_disc_verdict(m, theme, ImGui::GetContentRegionAvail().x);
    if (cls == SetupConsoleClass::kPlayStation && m->rom.selected && m->rom.path[0] != '\0') {
        const std::string ext = extension_of(m->rom.path);
        // Zero filled, and the loop stops one short of the end, so the text stays terminated.
        // ".BIN" becomes ".bin"; an extension over 15 characters is cut and cannot match below.
        char lower[16] = {};
        for (std::size_t i = 0; i < ext.size() && i + 1 < sizeof lower; ++i)
            lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ext[i])));
        // Only a hint: the picked track stays selected. The message repeats the extension as the
        // user's file spells it.
        if (std::strcmp(lower, ".bin") == 0 || std::strcmp(lower, ".img") == 0) {
            std::snprintf(line, sizeof line,
                          "You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack "
                          "discs are handled correctly.",
                          ext.c_str());
            wrapped_in(theme.warn, line);
        }
    }
}

bool has_convert_hook(const LauncherModel* m) {
    return m->disc_prepare != nullptr || m->disc_prepare_progress != nullptr || m->rebuild != nullptr;
}

// Shown only for games without build support that have at least one conversion hook. Depending on
// convert_uses_selected, the button works on the image already picked above or asks for a file of
// its own.
void draw_convert_step(LauncherModel* m, const LauncherTheme& theme, SetupConsoleClass cls) {
    if (launcher_has_build_support(m) || !has_convert_hook(m)) return;
    const bool psx = cls == SetupConsoleClass::kPlayStation;
    const char* step = m->bios_required ? "3" : "2";
    gap(12);
    char line[256];
    // The model's own title comes first, then the PlayStation wording, then the general one. The
    // note below follows the same order.
    std::snprintf(line, sizeof line, "%s. %s", step,
                  has_text(m->convert_title) ? m->convert_title
                  : psx                      ? "Generate from disc"
                                             : "Convert raw dump (optional)");
    ImGui::TextUnformatted(line);
    wrapped_in(theme.text_dim,
               has_text(m->convert_note) ? m->convert_note
               : psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with the "
                       "local SDK, then verifies digests against the game identity. Always point Generate at the .cue "
                       "when one exists."
                     : "If your disc image is a raw dump that this game cannot boot directly, convert it here. Output "
                       "is written next to the game.");
    // After the model's own label, the rebuild wording needs both the convert_rebuilds flag and a
    // rebuild hook. The flag alone falls through to the PlayStation or the raw dump label.
    const char* label = has_text(m->convert_button)                    ? m->convert_button
                        : m->convert_rebuilds && m->rebuild != nullptr ? "Generate & rebuild…"
                        : psx                                          ? "Prepare disc…"
                                                                       : "Convert raw dump…";
    if (m->convert_uses_selected) {
        const bool can = rom_ready(m);
        if (!can) ImGui::BeginDisabled();
        const bool pressed = ImGui::Button(label, ImVec2(240, 32));
        if (!can) ImGui::EndDisabled();
        if (!can) {
            char tip[96];
            std::snprintf(tip, sizeof tip, "Select a verified %s first", noun_of(m));
            tooltip_when_hovered(tip, true);
        }
        if (pressed && can) {
            // The path is copied out first, so the text handed to the job call does not change if
            // the model's own field does while the call runs.
            char path[512];
            launcher_copy_text(path, sizeof path, m->rom.path);
            launcher_start_disc_prepare_job(m, path);
            // The result can be ignored because nothing more is drawn here; draw_setup_page checks
            // g_closed right after this step returns.
            job_started_hides(m);
        }
        return;
    }
    if (ImGui::Button(label, ImVec2(240, 32))) {
        LauncherPickerRequest request;
        if (psx) {
            request.title = "Select disc (.cue/.bin/.car)";
            request.patterns = {"*.cue", "*.bin", "*.car"};
            request.description = "PlayStation disc (.cue/.bin/.car)";
        } else {
            request.title = "Select raw disc dump to convert";
            request.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
            request.description = "Disc dump";
        }
        request.in_setup_wizard = true;
        request.on_done = [m](const char* path) {
            if (path != nullptr) launcher_start_disc_prepare_job(m, path);
        };
        run_picker_request(m, request);
        // Covers a job that started while the request was being run. If the choice arrives in a
        // later frame, draw_setup_wizard_modal sees job_running and shows the progress modal
        // instead.
        job_started_hides(m);
    }
}

// Supplies only the tooltip; whether the button works is decided by launcher_can_confirm_setup.
// The first reason that applies wins. The result may point into `buffer`, so it is valid no longer
// than that buffer, and null means no reason was found here.
const char* confirm_block_reason(const LauncherModel* m, char* buffer, std::size_t size) {
    if (!m->rom.selected || m->rom.path[0] == '\0') {
        std::snprintf(buffer, size, "Select a %s first", noun_of(m));
        return buffer;
    }
    if (m->job_running) return "Wait for the current job to finish";
    // A BIOS that needs a build, cannot be prepared and is not required gives no reason at this
    // point, and the later checks still run.
    if (launcher_bios_needs_build(m)) {
        if (launcher_can_prepare_bios(m)) return "Prepare this BIOS first, or switch to OpenBIOS";
        if (m->bios_required) return "Generate & rebuild with this BIOS first, or switch to OpenBIOS";
    }
    if (m->bios_required && !m->bios_usable) return "BIOS check required";
    // The track layout blocks only disc games with netplay enabled; without netplay it is not
    // named as a reason.
    if (disc_based(m) && m->netplay_enabled && !m->disc_identity.tracks_ok)
        return "Disc mount / track layout not accepted";
    return nullptr;
}

// Draws the steps from top to bottom, then one row of buttons. The convert step can close the
// wizard, so g_closed is tested before anything else is drawn. Afterwards the row takes one of
// three forms: generate or switch BIOS, confirm without a button, or the plain confirm button.
void draw_setup_page(LauncherModel* m, const LauncherTheme& theme) {
    const SetupConsoleClass cls = setup_console_class(m->console_name);
    draw_header(m, theme, cls);
    if (m->bios_required) draw_bios_step(m, theme, cls);
    draw_game_step(m, theme, cls);
    draw_convert_step(m, theme, cls);
    if (g_closed) return;  // a job hid the wizard
    status_rows(m, theme, 8, 6);
    gap(14);
    // There is a page to go back to only when the toolchain step exists. Both pages print the same
    // status and error fields, so these are cleared to keep this page's messages from appearing on
    // the other one.
    if (m->toolchain_step) {
        if (ImGui::Button("Back", ImVec2(100, 34))) {
            m->setup_step = 0;
            m->toolchain_update_skipped = 0;
            m->error_text[0] = '\0';
            m->job_status[0] = '\0';
        }
        ImGui::SameLine();
    }
    const bool needs = launcher_bios_needs_build(m) != 0;
    // Offers the rebuild here only when draw_convert_step drew no button of its own. That step
    // needs a hook and no build support; this row needs build support or no hook at all, so the
    // two never appear together.
    const bool generate_row =
        needs && (launcher_has_build_support(m) ||
                  (m->disc_prepare == nullptr && m->disc_prepare_progress == nullptr && m->rebuild == nullptr));
    if (generate_row) {
        // Null means generating is allowed. The same pointer drives the disabled state, the
        // tooltip and the click test, so the three cannot disagree within a frame.
        const char* reason = launcher_generate_block_reason(m);
        if (reason != nullptr) ImGui::BeginDisabled();
        const bool pressed = ImGui::Button(
            launcher_can_prepare_bios(m) ? launcher_bios_prepare_button(m) : "Generate & rebuild", ImVec2(220, 34));
        if (reason != nullptr) ImGui::EndDisabled();
        tooltip_when_hovered(reason, true);
        if (pressed && reason == nullptr) {
            launcher_generate_from_setup(m);
            if (job_started_hides(m)) return;
        }
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 34))) launcher_select_bios(m, "");
        tooltip_when_hovered("Play now with the bundled OpenBIOS (no rebuild).", false);
        // Leaves the line open so that the Quit button of draw_setup_wizard_modal joins this row.
        // The return keeps the confirm button away while the BIOS still needs a build.
        ImGui::SameLine();
        return;
    }
    // This mode has no confirm button. The setup confirms itself in the first frame in which
    // launcher_can_confirm_setup allows it and exit_action is not 3; until then the page simply
    // stays up.
    if (m->setup_confirm_only) {
        if (launcher_can_confirm_setup(m) && m->exit_action != 3) {
            launcher_confirm_setup(m);
            close_wizard();
        }
        return;
    }
    char label[128];
    if (launcher_has_build_support(m)) {
        std::snprintf(label, sizeof label, m->bios_required ? "Confirm BIOS and %s" : "Confirm %s", noun_of(m));
    } else {
        launcher_copy_text(label, sizeof label, "Continue to launcher");
    }
    const bool can = launcher_can_confirm_setup(m) != 0;
    if (!can) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(label, ImVec2(220, 34));
    if (!can) ImGui::EndDisabled();
    if (!can) {
        char reason[128];
        tooltip_when_hovered(confirm_block_reason(m, reason, sizeof reason), true);
    }
    // The setup is confirmed before the popup closes. close_wizard also sets g_closed, so no Quit
    // button is added after it in this frame.
    if (pressed && can) {
        launcher_confirm_setup(m);
        close_wizard();
    }
    ImGui::SameLine();
}

// Measures the text wrapped at `width`, with one pixel of slack for rounding. At a line height of
// 16 the limit is 33, so two lines (32) fit and three (48) do not.
bool fits_two_lines(const char* text, float width) {
    const float limit = 2 * ImGui::GetTextLineHeight() + 1;
    return ImGui::CalcTextSize(text, nullptr, false, width).y <= limit;
}

}  // namespace

// Looks for known words anywhere in the name, in any letter case, and the first match wins. A null
// name or one without a known word gives kOther, which gets the generic texts.
SetupConsoleClass setup_console_class(const char* name) {
    if (contains_nocase(name, "PLAYSTATION") || contains_nocase(name, "psx") || contains_nocase(name, "ps1"))
        return SetupConsoleClass::kPlayStation;
    if (contains_nocase(name, "GAME BOY ADVANCE") || contains_nocase(name, "gba"))
        return SetupConsoleClass::kGameBoyAdvance;
    if (contains_nocase(name, "SUPER NINTENDO") || contains_nocase(name, "snes"))
        return SetupConsoleClass::kSuperNintendo;
    return SetupConsoleClass::kOther;
}

// Shortens a text to what fits on two wrapped lines, ending it with an ellipsis, and never splits
// a UTF-8 character while searching. A null text counts as empty, and a null or zero-sized output
// is left alone. The longest fitting prefix is found by halving the range, since each test has to
// measure text.
void setup_status_cut(const char* text, float width, char* out, std::size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    char whole[260];
    launcher_copy_text(whole, sizeof whole, text != nullptr ? text : "");
    // A copy cut in the middle of a character drops that character.
    std::size_t n = std::strlen(whole);
    // Steps back over continuation bytes, so start - 1 is the lead byte of the last character. If
    // the copy ended after two bytes of a three-byte character at 257, then n is 259, start
    // becomes 258, and only 2 of the 3 bytes are present, so n drops to 257.
    std::size_t start = n;
    while (start > 0 && (static_cast<unsigned char>(whole[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
        const unsigned char lead = static_cast<unsigned char>(whole[start - 1]);
        // The lead byte tells how many bytes the whole character takes, from one to four.
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (n - (start - 1) < need) whole[n = start - 1] = '\0';
    }
    // A text that already fits is passed on whole, without an ellipsis.
    if (fits_two_lines(whole, width)) {
        launcher_copy_text(out, out_size, whole);
        return;
    }
    // Moves only backwards, to the first byte of the character that holds k, so a prefix cut there
    // is whole. At k = n it reads the terminator and stays put.
    auto boundary = [&](std::size_t k) {
        while (k > 0 && (static_cast<unsigned char>(whole[k]) & 0xC0) == 0x80) --k;
        return k;
    };
    std::size_t lo = 0, hi = n;  // prefix lo fits, prefix hi does not
    std::string candidate;
    while (hi - lo > 1) {
        const std::size_t mid = boundary((lo + hi) / 2);
        // The rounding can bring mid back to lo, and the loop would then never end. With lo 3, hi
        // 6 and one three-byte character between them, the middle 4 rounds back to 3 and the
        // search stops.
        if (mid <= lo) break;
        // Measured together with the ellipsis, because the ellipsis takes width too and could push
        // the text onto a third line.
        candidate.assign(whole, mid);
        candidate += kEllipsis;
        if (fits_two_lines(candidate.c_str(), width)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    candidate.assign(whole, boundary(lo));
    candidate += kEllipsis;
    launcher_copy_text(out, out_size, candidate.c_str());
}

// Draws only the contents and opens no window, so it needs a window around it;
// draw_setup_progress_modal provides the popup.
void draw_setup_progress_body(LauncherModel* m, const LauncherTheme& theme) {
    ImGui::PushTextWrapPos(0);
    // The job's own title comes first, then the label of the conversion button, then a plain word.
    const char* title = m->job_title[0] != '\0'       ? m->job_title
                        : has_text(m->convert_button) ? m->convert_button
                                                      : "Setup";
    text_in(theme.accent, title);
    char line[256];
    std::snprintf(line, sizeof line, "Please wait — %s is working. Do not close this window.", title_of(m));
    wrapped_in(theme.text_dim, line);
    ImGui::PopTextWrapPos();
    gap(14);
    char status[260];
    launcher_copy_text(status, sizeof status, m->job_status[0] != '\0' ? m->job_status : "Working…");
    const float width = ImGui::GetContentRegionAvail().x;
    // Large enough for the longest result: up to 259 bytes of status, the 3-byte ellipsis and the
    // terminator make 263.
    char shown[280];
    setup_status_cut(status, width, shown, sizeof shown);
    // The colour is chosen from the words of the status. "WARNING" counts only at the very start,
    // the other two anywhere, and letter case matters.
    const bool warn = std::strncmp(status, "WARNING", 7) == 0 || std::strstr(status, "Do not close") != nullptr ||
                      std::strstr(status, "DO NOT") != nullptr;
    const ImVec2 top = ImGui::GetCursorPos();
    ImGui::PushStyleColor(ImGuiCol_Text, vec(warn ? theme.warn : theme.accent));
    // The wrap position is an x coordinate inside the window, hence the cursor plus the width. It
    // has to match the width given to setup_status_cut, or the text could wrap onto a third line.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextUnformatted(shown);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    // Moves to a fixed distance below the top of the status, whether it took one line or two, so
    // the bar does not jump as messages change. At a line height of 16 that is 33 pixels.
    ImGui::SetCursorPos(ImVec2(top.x, top.y + 2 * ImGui::GetTextLineHeight() + 1));
    gap(8);
    // A negative job_progress means there is no measured value, and the bar then shows job_phase.
    ImGui::ProgressBar(m->job_progress >= 0 ? m->job_progress : m->job_phase, ImVec2(-1, 14), "");
    if (m->error_text[0] != '\0') {
        gap(8);
        wrapped_in(theme.warn, m->error_text);
    }
}

// Call it each frame while a job runs. It opens its popup when that is not open yet, and keeps it
// centred at a width of 480 with a height that follows the content.
void draw_setup_progress_modal(LauncherModel* m, const LauncherTheme& theme) {
    if (m->job_running && !ImGui::IsPopupOpen("Setup progress")) ImGui::OpenPopup("Setup progress");
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(480, 0), ImVec2(480, FLT_MAX));
    if (!ImGui::BeginPopupModal("Setup progress", nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                                    ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse))
        return;
    draw_setup_progress_body(m, theme);
    // Has to come before EndPopup, since it closes whichever popup is current.
    if (!m->job_running) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// The wizard's entry point, called once per frame. It polls the job first, so a job that has just
// ended is noticed before a modal is chosen: the progress modal while one runs, otherwise the
// wizard with its current page. It draws nothing without build_support, or when the setup is
// closed and no job is running.
void draw_setup_wizard_modal(LauncherModel* m, const LauncherTheme& theme) {
    if (m == nullptr || !m->build_support || !(m->setup_open || m->job_running)) return;
    launcher_poll_job(m);
    if (m->job_running) {
        draw_setup_progress_modal(m, theme);
        return;
    }
    if (!m->setup_open) return;  // the job that just ended closed the setup
    // The built-in file browser takes over the wizard's popup and replaces the page until it
    // closes, with a wider window for its list.
    const bool browser = builtin_picker.open && builtin_picker.in_setup_wizard;
    // Requested every frame while the setup is open, so the wizard comes back by itself after a
    // job had closed it.
    ImGui::OpenPopup("First-run setup");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // A fixed width (never under 520) and a height that follows the content.
    const float width = std::max(520.0f, browser ? 720.0f : 640.0f);
    // Equal minimum and maximum widths pin the width, while the height may grow to 92 percent of
    // the work area: 920 on a height of 1000.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, vp->WorkSize.y * 0.92f));
    if (!ImGui::BeginPopupModal("First-run setup", nullptr,
                                ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove))
        return;
    if (browser) {
        draw_builtin_picker(theme, false);
        ImGui::EndPopup();
        return;
    }
    // Reset before the page is drawn. If an earlier close were still recorded, draw_setup_page
    // would stop halfway and the Quit button would never return.
    g_closed = false;
    ImGui::PushTextWrapPos(0);
    // Step 0 means the toolchain page only for games that have one; all others get the setup page
    // whatever the step says.
    if (m->toolchain_step && m->setup_step == 0) {
        draw_toolchain_page(m, theme);
    } else {
        draw_setup_page(m, theme);
    }
    ImGui::PopTextWrapPos();
    // Sits on the page's button row when the page left its line open. The click only records the
    // request in exit_action and does not close the popup here.
    if (!g_closed && ImGui::Button("Quit", ImVec2(100, 34))) m->exit_action = 2;
    ImGui::EndPopup();
}

}  // namespace corvantel
