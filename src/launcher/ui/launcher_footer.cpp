// The bar under the body: the view's left control, PLAY and its guards.
#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "launcher/bios/launcher_bios.h"
#include "launcher/emoji/emoji_text.h"
#include "launcher/input/launcher_input.h"
#include "launcher/mods/launcher_mod_commit.h"
#include "launcher/mods/mod_ops_words.h"
#include "launcher/patch/rom_patch.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/lobby_room.h"
#include "launcher/ui/netplay_screens.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {

namespace {

constexpr const char* kOperationFailed = "The mod operation failed.";

ImU32 u32(const ThemeColor& c, float alpha_scale) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha_scale));
}

void set_mod_status(LauncherModel* m, const char* text) { copy_text_utf8(m->mod_status, sizeof m->mod_status, text); }

// `ops` must not be null, but its last_error may be; a null or empty text gives the general
// message, so the mods view has something to show.
const char* table_error(const LauncherModOps* ops) {
    const char* text = ops->last_error ? ops->last_error(ops->user_data) : nullptr;
    return (text && text[0]) ? text : kOperationFailed;
}

// Clears the status as well, so the message of an earlier failed attempt does not outlive a
// successful one.
void play(LauncherModel* m) {
    m->exit_action = 1;
    m->mod_status[0] = '\0';
}

// Leaves exit_action alone, so the launcher stays open and shows the reason. `message` may be null
// or empty.
void fail_to_mods_view(LauncherModel* m, const char* message) {
    set_mod_status(m, message && message[0] ? message : kOperationFailed);
    launcher_view_set(m, kLauncherViewMods);
}

// Commits the mod choice for `path`, then sets Play, or shows the mods view
// with the reason.
void commit_and_play(LauncherModel* m, const char* path) {
    const LauncherModOps* ops = m->mod_ops;
    // Without a commit record the table's commit runs right here and its result decides at once.
    // With one, the work can be left to a job that outlasts this frame. In both cases a missing
    // commit function means there is nothing to commit, and Play is set directly.
    LauncherLaunchCommit* commit = launcher_active_commit();
    if (commit == nullptr) {
        if (ops == nullptr || ops->commit == nullptr) {
            play(m);
        } else if (ops->commit(ops->user_data, path) != 0) {
            // The table's commit returns nonzero for success.
            play(m);
        } else {
            fail_to_mods_view(m, table_error(ops));
        }
        return;
    }
    if (commit->pending) return;  // the job is already running
    // Cleared for this attempt, because the failure branch below prefers this text over job.error
    // and would otherwise show an old reason.
    commit->message[0] = '\0';
    if (ops == nullptr || ops->commit == nullptr) {
        play(m);
        return;
    }
    // In a running game, or when the table does not ask for background work, the commit blocks
    // this frame until it returns.
    if (m->in_game || !mod_ops_commit_in_background(ops)) {
        if (ops->commit(ops->user_data, path) != 0) {
            play(m);
        } else {
            fail_to_mods_view(m, table_error(ops));
        }
        return;
    }
    if (mod_ops_prepare(ops) != nullptr) {
        void* context = nullptr;
        // The context callback belongs to the mod table, so its exceptions are caught here and
        // become a status text instead of unwinding through a half-drawn ImGui frame. Without such
        // a callback the context stays null.
        try {
            if (ModPrepareContextFn make = mod_ops_prepare_context(ops)) context = make(ops->user_data, nullptr);
        } catch (const std::exception& e) {
            fail_to_mods_view(m, e.what());
            return;
        } catch (...) {
            fail_to_mods_view(m, "The mod preparation callback raised an exception.");
            return;
        }
        if (!launcher_mod_commit_prepare(*commit, ops, path, context)) {
            fail_to_mods_view(m, commit->message);
            return;
        }
        const int r = launcher_mod_commit_step(*commit, ops, path, true);
        // Nothing to do means Play at once. A failure shows the commit's message, else the job's
        // error, else the general text. For other results exit_action stays unset and the launcher
        // keeps running.
        if (r == kCommitNothingToDo) {
            play(m);
        } else if (r == kCommitFailed) {
            fail_to_mods_view(m, commit->message[0] ? commit->message : commit->job.error);
        }
        return;  // set up: the job starts after this frame
    }
    LauncherModCommitJob& job = commit->job;
    // Copying the path can throw when memory runs out. It comes before pending is set, so a
    // failure here leaves no job marked as running. A null path becomes an empty selection.
    try {
        job.selection = path ? path : "";
    } catch (const std::exception& e) {
        fail_to_mods_view(m, e.what());
        return;
    }
    commit->ops = ops;
    commit->launch_after_commit = true;
    job.user_data = ops->user_data;
    // The results of an earlier job are cleared before pending is raised, so they cannot pass for
    // this one's. start_requested comes last, once everything the job needs is in place.
    job.error[0] = '\0';
    job.succeeded = false;
    job.commit = ops->commit;
    job.error_text = ops->last_error;
    job.done.store(false);
    commit->pending = true;
    job.start_requested = true;
}

// The first matching reason wins, so with both the BIOS and the ROM missing the tooltip names the
// BIOS. The text is cut to `size`, and the returned pointer is `buffer` itself.
const char* disabled_reason(const LauncherModel* m, char* buffer, std::size_t size) {
    const char* noun = (m->media_noun && m->media_noun[0]) ? m->media_noun : "ROM";
    if (m->bios_noun != nullptr && launcher_bios_missing(m)) {
        std::snprintf(buffer, size, "Select the %s first", m->bios_noun);
    } else if (m->bios_required && !m->bios_usable) {
        std::snprintf(buffer, size, "Select a valid BIOS first (or Use OpenBIOS when this build allows it).");
    } else if (!m->rom.selected || std::strcmp(m->rom.size_text, "--") == 0) {
        // A size text of "--" counts as no valid file even when one is selected.
        std::snprintf(buffer, size, "Select a valid %s first", noun);
    } else if (m->profile != nullptr && m->profile->disc_based &&
               (m->disc_identity.verdict == 0 || m->disc_identity.verdict == 3)) {
        std::snprintf(buffer, size, "Select a verified %s first", noun);
    } else if (m->job_running) {
        std::snprintf(buffer, size, "Wait for the current setup job to finish");
    } else {
        // Reached when none of the known causes applies; the wording is that of a missing file.
        std::snprintf(buffer, size, "Select a valid %s first", noun);
    }
    return buffer;
}

// The gamepad's right face button, its Start button or Backspace, while
// nothing takes keys and no popup is open.
bool focus_shortcut_pressed() {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput || ImGui::IsAnyItemActive() ||
        ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel))
        return false;
    if (launcher_gamepad_pressed(SDL_CONTROLLER_BUTTON_B)) return true;
    if (launcher_gamepad_pressed(SDL_CONTROLLER_BUTTON_START)) return true;
    // KeyMap holds -1 for a key the backend has not mapped, which must not reach IsKeyPressed. The
    // false turns key repeat off, so holding Backspace moves the focus once.
    const int backspace = io.KeyMap[ImGuiKey_Backspace];
    return backspace >= 0 && ImGui::IsKeyPressed(backspace, false);
}

// Moves the keyboard focus onto the item just drawn, once, in this frame:
// SetKeyboardFocusHere lands a frame later on whatever item then takes that
// place, and the chooser has no item after it at all.
void take_focus_if(bool& wanted) {
    // Must directly follow the item it is meant for, since GetItemID names the last one submitted.
    // Clearing the flag through the reference lets only the first button of the row take the
    // focus: QUIT GAME or NETPLAY when drawn, else PLAY.
    if (!wanted) return;
    wanted = false;
    ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Shows the navigation frame around the item and keeps a resting mouse pointer from
    // highlighting another one.
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
}

}  // namespace

// Draws the strip and the view's left control, then the buttons placed from the right edge. The
// lobby and netplay views return early with their own rows, so the focus shortcut and PLAY are not
// handled there.
void launcher_footer(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float m = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 left = u32(theme.border, 0.2f);
    const ImU32 right = u32(theme.highlight, 0.7f);
    // The colours go clockwise from the upper left corner, which makes the strip fade from the
    // border tint to the highlight.
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + m, p.y + 1.5f), left, right, right, left);
    const float y = p.y + 1.5f + 22.25f;

    if (model->view == kLauncherViewDashboard) {
        // Centres the checkbox in the 46-unit button row: a frame height of 20 puts it 13 below y.
        ImGui::SetCursorScreenPos(ImVec2(p.x, y + (46.0f - ImGui::GetFrameHeight()) * 0.5f));
        // Checkbox needs a bool to write to, so it gets a copy; the setting itself is changed by
        // the toggle call.
        bool skip = model->settings.skip_launcher != 0;
        if (ImGui::Checkbox(ui_text("Skip launcher on boot"), &skip)) launcher_skip_launcher_toggle(model);
    } else if (model->view == kLauncherViewSettings && launcher_defaults_available(model)) {
        ImGui::SetCursorScreenPos(ImVec2(p.x, y + 6));
        if (ImGui::Button(ui_text("Restore Defaults"), ImVec2(150, 34))) launcher_restore_defaults_prompt(model);
    }
    // The lobby room's row is its action bar and the lobby list's its
    // actions; without a netplay table (this game) both draw nothing.
    if (model->view == kLauncherViewLobby) {
        draw_lobby_action_bar(model, theme, p.x, y, m);
        return;
    }
    if (model->view == kLauncherViewNetplay) {
        draw_netplay_footer(model, theme, p.x, y, m);
        return;
    }

    bool focus_next = focus_shortcut_pressed();
    // PLAY is 210 wide and ends at the right edge, with the 170-wide second button 12 to its left.
    // At p.x 0 and a width of 1000, PLAY starts at 790 and the other button spans 608 to 778.
    const float x_play = p.x + m - 210.0f;
    if (model->in_game) {
        ImGui::SetCursorScreenPos(ImVec2(x_play - 170.0f - 12.0f, y));
        if (ImGui::Button(ui_text("QUIT GAME"), ImVec2(170, 46))) model->exit_action = 2;
        take_focus_if(focus_next);
    } else if (netplay_table(model) != nullptr &&
               (model->view == kLauncherViewDashboard || model->view == kLauncherViewSettings ||
                model->view == kLauncherViewController)) {
        ImGui::SetCursorScreenPos(ImVec2(x_play - 170.0f - 12.0f, y));
        if (ImGui::Button(ui_text("NETPLAY"), ImVec2(170, 46))) launcher_view_set(model, kLauncherViewNetplayMode);
        take_focus_if(focus_next);
    }
    // The netplay mode chooser has no PLAY button.
    if (model->view == kLauncherViewNetplayMode) return;

    const bool can = launcher_can_play(model) != 0;
    const bool blocks = launcher_bios_blocks_play(model) != 0;
    // A BIOS block leaves the button enabled, so that pressing it can open the BIOS prompt below
    // instead of showing a dead button.
    const bool enabled = can || blocks;
    ImGui::SetCursorScreenPos(ImVec2(x_play, y));
    const bool pressed =
        action_button("##play", ui_text(model->in_game ? "RESUME" : "PLAY"), ImVec2(210, 46), enabled, true);
    take_focus_if(focus_next);
    if (pressed && blocks) {
        launcher_bios_prompt_open(model);
        ImGui::SetItemDefaultFocus();
        return;
    }
    if (pressed) {
        // The launch path is asked for only after the patched ROM step succeeds. When that step
        // fails nothing is committed, and the mods view opens only if a patch is offered and
        // enabled; otherwise the view stays as it is.
        if (launcher_build_patched_rom(model)) {
            commit_and_play(model, launcher_launch_path(model));
        } else if (model->rom_patch_offered && model->settings.rom_patch_enabled) {
            launcher_view_set(model, kLauncherViewMods);
        }
        // Each way out after the button is drawn ends with this call, making PLAY the item where
        // keyboard and gamepad navigation starts when the window appears.
        ImGui::SetItemDefaultFocus();
        return;
    }
    if (enabled) {
        ImGui::SetItemDefaultFocus();
        return;
    }
    // A disabled item does not report hovering without this flag, and the tooltip exists only for
    // that state.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        char reason[160];
        ImGui::SetTooltip("%s", disabled_reason(model, reason, sizeof reason));
    }
    ImGui::SetItemDefaultFocus();
}

}  // namespace corvantel
