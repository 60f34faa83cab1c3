// The confirmation dialogs the pages open through flags in the model.
#include <imgui.h>

#include "launcher/bios/launcher_bios.h"
#include "launcher/input/launcher_input.h"
#include "launcher/jobs/launcher_job.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"

namespace corvantel {
namespace {

// Auto-resize fits the window to its content, so each dialog with running text must push a wrap
// position to get a stable width.
constexpr ImGuiWindowFlags kModalFlags = ImGuiWindowFlags_AlwaysAutoResize;

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void centre_on_appearing() {
    // Applies to the next window begun, so the modal must follow directly. The Appearing condition
    // lets the user move the dialog afterwards, and the 0.5 pivot puts its middle, not its corner,
    // on the viewport centre.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// Opens the popup while `flag` is set; true while its body is to be drawn.
bool begin_flagged_modal(const char* name, bool flag) {
    // Runs each frame while the flag is set, so a popup closed with its flag still up opens again
    // on the next frame. A button that ends a dialog therefore has to lead to a cleared flag as
    // well.
    if (flag) {
        ImGui::OpenPopup(name);
        centre_on_appearing();
    }
    // Name is both the title and the ImGui id, so opening and beginning must use the same string.
    // The null argument leaves out the title bar's close button. When this returns true the caller
    // owes an EndPopup.
    return ImGui::BeginPopupModal(name, nullptr, kModalFlags);
}

// Passing the text through "%s" keeps a percent sign in a path or status message from being read
// as a format.
void wrapped(const char* text) { ImGui::TextWrapped("%s", text); }

// Shared by both BIOS dialogs; the callback lets each start the job through its own entry point.
// When the BIOS can be prepared, the button takes its label from the BIOS module and no block
// reason is asked for.
void generate_row(LauncherModel* m, void (*generate)(LauncherModel*)) {
    if (launcher_can_prepare_bios(m)) {
        if (ImGui::Button(launcher_bios_prepare_button(m), ImVec2(200, 32))) generate(m);
    } else {
        const char* blocked = launcher_generate_block_reason(m);
        ImGui::BeginDisabled(blocked != nullptr);
        if (ImGui::Button("Generate & rebuild\xE2\x80\xA6", ImVec2(200, 32))) generate(m);
        ImGui::EndDisabled();
        // Hover is tested after EndDisabled but still refers to the button, the last item
        // submitted. ImGui reports no hover on disabled items by default, so without the flag the
        // reason would not show just when it is needed.
        if (blocked != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", blocked);
    }
}

// A port that cannot rebuild (this game, which has no open BIOS either) can
// only take another file or keep things as they are.
bool bios_fix_is_file_only(const LauncherModel* m) { return !launcher_has_build_support(m); }

void draw_switch_bios(LauncherModel* m, const LauncherTheme& theme) {
    if (!begin_flagged_modal("Switch BIOS?", m->bios_switch_prompt)) return;
    // Wrap positions are window-local, so the cursor's x is added to get 420 pixels of text from
    // the left padding.
    const float wrap = ImGui::GetCursorPosX() + 420.0f;
    ImGui::PushTextWrapPos(wrap);
    wrapped(launcher_can_prepare_bios(m)
                ? launcher_bios_prepare_note(m)
                : "This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its "
                  "BIOS C and rebuild the game binary with your current disc and toolchain. OpenBIOS switches never "
                  "need this \xE2\x80\x94 use Use OpenBIOS instead.");
    ImGui::Dummy(ImVec2(0, 8));
    // An empty pending path stands for OpenBIOS here, as an empty settings.bios_path does in
    // draw_play_bios.
    if (m->pending_bios_path[0] != '\0') {
        ImGui::TextColored(v4(theme.text_dim), "Selected:");
        wrapped(m->pending_bios_path);
    } else {
        ImGui::TextColored(v4(theme.text_dim), "Selected: OpenBIOS");
    }
    if (m->bios_status[0] != '\0') {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::TextColored(v4(theme.warn), "%s", m->bios_status);
    }
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 12));
    generate_row(m, launcher_generate_from_bios_panel);
    ImGui::SameLine();
    if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) {
        launcher_check_bios(m);
        launcher_select_bios(m, "");
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_check_bios(m);
    // Tested after the buttons, so whichever action cleared the flag closes the popup in the same
    // frame. It also covers a flag cleared from outside while the dialog was up.
    if (!m->bios_switch_prompt) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_play_bios(LauncherModel* m, const LauncherTheme& theme) {
    if (!begin_flagged_modal("BIOS not ready to Play", m->bios_not_ready_prompt)) return;
    // Read once so the text, the status line and the buttons agree for the whole frame, even if a
    // button changes the model.
    const bool file_only = bios_fix_is_file_only(m);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440.0f);
    if (file_only) {
        // The check's own message says what is wrong with the file.
        wrapped(m->bios_status[0] != '\0' ? m->bios_status : "The selected BIOS cannot be used.");
        ImGui::Dummy(ImVec2(0, 6));
        wrapped("Select a BIOS file that passes the check, or cancel and keep the current selection.");
    } else {
        wrapped(launcher_can_prepare_bios(m)
                    ? launcher_bios_prepare_note(m)
                    : "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same "
                      "disc and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the "
                      "current selection.");
    }
    ImGui::Dummy(ImVec2(0, 8));
    if (m->settings.bios_path[0] != '\0') {
        ImGui::TextColored(v4(theme.text_dim), "Current selection:");
        wrapped(m->settings.bios_path);
    } else {
        ImGui::TextColored(v4(theme.text_dim), "Current selection: OpenBIOS");
    }
    // In the file-only case the status already served as the main message above, so it is left out
    // here to avoid showing it twice.
    if (!file_only && m->bios_status[0] != '\0') {
        ImGui::Dummy(ImVec2(0, 6));
        ImGui::TextColored(v4(theme.warn), "%s", m->bios_status);
    }
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 12));
    if (file_only) {
        if (ImGui::Button("Select BIOS...", ImVec2(200, 32))) {
            // The picker is a dialog of its own: this one steps aside.
            launcher_bios_prompt_close(m);
            // A null title is passed when the model names its own BIOS noun; the literal title is
            // for models without one.
            request_bios_picker(m, m->bios_noun ? nullptr : "Select Game Boy Advance BIOS (gba_bios.bin)", false);
        }
    } else {
        generate_row(m, launcher_generate_from_play_prompt);
        ImGui::SameLine();
        if (ImGui::Button("Use OpenBIOS", ImVec2(130, 32))) launcher_use_open_bios(m);
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_bios_prompt_close(m);
    if (!m->bios_not_ready_prompt) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_fmv_optimize(LauncherModel* m, const LauncherTheme& theme) {
    if (!begin_flagged_modal("Optimize FMV Playback?", m->pgo_prompt)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    wrapped(
        "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open "
        "\xE2\x80\x94 do not close or interact with it), then rebuild the game with those profiles. Existing "
        "generated C is reused; the setup wizard is not run.");
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextColored(v4(theme.warn), "%s",
                       "Expect several minutes. Keep this launcher open until training finishes, then the optimized "
                       "binary relaunches.");
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextColored(v4(theme.text_dim), "%s",
                       "Each peer may run this independently for rollback netplay. Digests must still match.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 12));
    // Neither button closes the popup itself. The flag test below does it, so if starting the job
    // leaves pgo_prompt set, the dialog stays open.
    if (ImGui::Button("Start training", ImVec2(160, 32))) launcher_start_fmv_optimize_job(m);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_fmv_optimize_prompt_close(m);
    if (!m->pgo_prompt) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_fmv_timing(LauncherModel* m, const LauncherTheme& theme) {
    // Follows the same pattern as the training dialog but has its own flag and job, so the two can
    // be opened and cancelled independently.
    if (!begin_flagged_modal("Apply FMV Timing Opt?", m->fmv_timing_prompt)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460.0f);
    wrapped(
        "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It "
        "does not disable load-delay and does not run PGO training.");
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextColored(v4(theme.warn), "%s",
                       "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when "
                       "done.");
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextColored(v4(theme.text_dim), "%s",
                       "Both peers need the same load_charge_batch setting for matching rollback digests.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 12));
    if (ImGui::Button("Generate & rebuild", ImVec2(180, 32))) launcher_start_fmv_timing_job(m);
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(100, 32))) launcher_fmv_timing_prompt_close(m);
    if (!m->fmv_timing_prompt) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void draw_builtin_picker_host(const LauncherTheme& theme) {
    // A picker opened from the setup wizard is not hosted here; drawing it in both places would
    // submit the same picker twice in a frame.
    if (!builtin_picker.open || builtin_picker.in_setup_wizard) return;
    ImGui::OpenPopup("##builtin_picker_modal");
    // Centred every frame, unlike the other dialogs, because the height (0 means fit to content)
    // can change with what the picker shows. NoMove matches that, since a dragged position would
    // be overwritten.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0), ImGuiCond_Always);
    if (ImGui::BeginPopupModal("##builtin_picker_modal", nullptr,
                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) {
        draw_builtin_picker(theme, true);
        ImGui::EndPopup();
    }
}

void draw_skip_launcher(LauncherModel* m) {
    if (!begin_flagged_modal("Skip the launcher on boot?", m->skip_launcher_prompt)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440.0f);
    // The key this program reads back: [Launcher] skip_launcher.
    wrapped(
        "The launcher will no longer appear - the game boots straight in. Run with \"--launcher\" or set "
        "\"skip_launcher = 0\" in the [Launcher] section of config.ini to bring it back.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    // Both buttons close the popup directly because, unlike in the BIOS dialogs, the flag is not
    // tested again before EndPopup. The model call must still clear it, or the next frame reopens
    // the dialog.
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        launcher_skip_launcher_cancel(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Skip on Boot", ImVec2(140, 0))) {
        launcher_skip_launcher_confirm(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Call once per frame from one place in the ImGui id stack: popup ids are hashed from that stack,
// and a dialog draws nothing until its flag or the picker's open state asks for it.
void draw_frame_dialogs(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    draw_switch_bios(model, theme);
    draw_play_bios(model, theme);
    draw_fmv_optimize(model, theme);
    draw_fmv_timing(model, theme);
    draw_builtin_picker_host(theme);
    draw_skip_launcher(model);
}

void draw_restore_defaults_dialog(LauncherModel* model, const LauncherTheme&) {
    // The null test must come first, since the flag is read through the model. This dialog is not
    // part of draw_frame_dialogs, so a page that raises the flag also needs this call.
    if (model == nullptr || !begin_flagged_modal("Restore default settings?", model->restore_defaults_prompt)) return;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 440.0f);
    wrapped(
        "This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save states "
        "are not changed.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
        launcher_restore_defaults_cancel(model);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Restore Defaults", ImVec2(150, 0))) {
        launcher_restore_defaults(model);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace corvantel
