// The netplay entry: the chooser page between LAN / Direct IP and online
// play, and the "Player Name" modal with the optional Discord sign-in.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_text.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/emoji_glyphs.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/netplay_screens.h"

namespace corvantel {
namespace {

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 u32(ThemeColor c) { return ImGui::GetColorU32(vec(c)); }

// The card's text unless the saved sign-in is still being checked or the server has no sign-in.
constexpr const char* kSignInNote =
    "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
// Shown both on the disabled online card and in the status line below it.
constexpr const char* kChecking = "Checking your saved sign-in…";

// The ImGui time at which the chooser first saw the saved sign-in being checked. 0 means no wait
// is running, so a real start time must be above 0.
double g_sign_in_wait_since = 0;

// All three callbacks must exist and the server must offer sign-in. The null tests come first, so
// a null table simply gives false.
bool sign_in_available(const LauncherNetplayOps* ops) {
    return ops != nullptr && ops->sign_in_state != nullptr && ops->start_sign_in != nullptr &&
           ops->sign_in_offered != nullptr && netplay_query(ops, ops->sign_in_offered, 0) != 0;
}

// ImGui takes the wrap position as an x within the window, not a width, so the cursor's x is
// added. The text is passed through ui_text here, so callers hand over the plain English string.
void dim_wrapped(const LauncherTheme& theme, const char* text, float wrap) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(ui_text(text));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

void separator_block() {
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
}

// Call this only between the modal's Begin and End, since CloseCurrentPopup acts on the popup
// being built. save_name meets this because the modal calls it before EndPopup.
void close_editor(LauncherModel* model) {
    model->name_editor_open = 0;
    model->name_error[0] = '\0';
    ImGui::CloseCurrentPopup();
}

// Saves the edited name to the account when signed in, or to the local settings for a guest. A
// refusal writes name_error and returns before close_editor, so the modal stays up with the typed
// text still in it.
void save_name(LauncherModel* model, const LauncherNetplayOps* ops, bool signed_in) {
    char name[64];
    launcher_copy_text(name, sizeof name, model->name_edit);
    // A nonzero answer means the name is refused. Without this callback the name goes on
    // unchecked.
    if (ops != nullptr && ops->name_rejected != nullptr &&
        netplay_slot<NetplayTextActionSlot>(ops->name_rejected)(ops->user, name) != 0) {
        launcher_copy_text(model->name_error, sizeof model->name_error, kNetplayNameRejected);
        return;
    }
    // ops is not tested for null here: signed_in is true only for state 2, which the modal reads
    // only after sign_in_available has accepted the table.
    if (signed_in) {
        // The account can refuse a name that passed the first check. It is asked before
        // set_player_name, so a refused name is not passed on as the player name.
        if (ops->set_display_name != nullptr &&
            netplay_slot<NetplayTextActionSlot>(ops->set_display_name)(ops->user, name) != 0) {
            launcher_copy_text(model->name_error, sizeof model->name_error, kNetplayNameRejected);
            return;
        }
        netplay_call_text(ops, ops->set_player_name, name);
    } else {
        // The old default has to be built before player_name is overwritten, as it shows whether
        // the lobby name was ever customised. Going from "Ann" to "Bob", a lobby called "Ann's
        // Lobby" matches and gets a new default, while "Friday games" does not match and is kept.
        char old_default[96];
        std::snprintf(old_default, sizeof old_default, "%s's Lobby", model->settings.player_name);
        const bool renamed = model->lobby_name[0] != '\0' && std::strcmp(model->lobby_name, old_default) != 0;
        launcher_copy_text(model->settings.player_name, sizeof model->settings.player_name, name);
        if (!renamed) {
            std::snprintf(model->lobby_name, sizeof model->lobby_name, "%s's Lobby", current_player_name(model));
        }
        // The service gets the name as the settings now hold it, so the two agree.
        netplay_call_text(ops, ops != nullptr ? ops->set_player_name : nullptr, model->settings.player_name);
    }
    close_editor(model);
}

}  // namespace

// Draws one large clickable card and returns true in the frame it is pressed. An invisible button
// takes the input for the whole area, then the background, border and texts are painted over it in
// that order. The cursor ends up 14 pixels below the card.
bool draw_choice_card(const LauncherTheme& theme, const char* id, const char* title, const char* description,
                      float width, bool highlight) {
    // Both cards use the button name "##card"; the pushed id is what makes them different items to
    // ImGui.
    ImGui::PushID(id);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The button comes before any drawing because the hover and focus queries refer to the last
    // item, and their result picks the colours.
    const bool pressed = ImGui::InvisibleButton("##card", ImVec2(width, 150));
    const bool lit = ImGui::IsItemHovered() || ImGui::IsItemFocused();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + width, p.y + 150);
    dl->AddRectFilled(p, q, u32(lit ? theme.card : theme.panel), 10);
    if (lit) {
        dl->AddRect(p, q, u32(highlight ? theme.accent : theme.focus), 10, 0, 2);
    } else {
        dl->AddRect(p, q, u32(theme.border), 10, 0, 1);
    }
    ImGui::SetCursorScreenPos(ImVec2(p.x + 20, p.y + 18));
    ImGui::TextColored(vec(highlight ? theme.highlight : theme.text), "%s", ui_text(title));
    ImGui::SetCursorScreenPos(ImVec2(p.x + 20, p.y + 50));
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
    // The text starts 20 pixels in and wraps after width - 48, which leaves 28 free on the right.
    // A 420 wide card gives a column of 372.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 48);
    ImGui::TextUnformatted(ui_text(description));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::SetCursorScreenPos(ImVec2(p.x, q.y + 14));
    // Setting the cursor alone adds nothing to the window's content size. An empty item at the new
    // place makes the window count the space below the card.
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
    return pressed;
}

// Shown only if there are at least two sizes to choose from. The choice is written straight into
// the settings through the reference.
void draw_display_size_combo(LauncherModel* model) {
    if (model->netplay_view_count <= 1 || model->netplay_view_names == nullptr) return;
    int& index = model->settings.netplay_view;
    // A stored index may not fit the present list: 4 with three names falls back to 0. This must
    // happen before the name lookup below.
    if (index < 0 || index >= model->netplay_view_count) index = 0;
    ImGui::SetNextItemWidth(200);
    const char* current = model->netplay_view_names[index];
    if (ImGui::BeginCombo(ui_text("Your display##netplay_view"), ui_text(current))) {
        for (int i = 0; i < model->netplay_view_count; ++i) {
            // Keeps entries apart even if two sizes carry the same name.
            ImGui::PushID(i);
            if (ImGui::Selectable(ui_text(model->netplay_view_names[i]), i == index)) index = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", ui_text("Only changes your view. Other players can use a different size."));
    ImGui::Spacing();
}

// Draws the page for one frame. A press on either card sets the mode or view and returns at once,
// so the rest of the page is not drawn in that frame.
void draw_netplay_chooser(LauncherModel* model, const LauncherTheme& theme) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    draw_display_size_combo(model);
    // Polled before the sign-in state is read, so the card and the status line show what the
    // service knows after this poll.
    netplay_call(ops, ops->poll);
    ImGui::TextColored(vec(theme.highlight), "%s", ui_text("NETPLAY"));
    ImGui::Spacing();
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::min(760.0f, avail));
    ImGui::TextUnformatted(ui_text("How do you want to play? You can change this any time by coming back here."));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 18));

    // Two cards and the 24 pixel gap have to fit side by side. Above 900 they take 864; at 800
    // each is 385 wide, which makes 794 in all.
    const float card = avail > 900 ? 420.0f : (avail - 30) / 2;
    // Kept because drawing the first card moves the cursor down. The second card and the status
    // line are placed from these two values.
    const float top = ImGui::GetCursorPosY();
    const float left = ImGui::GetCursorPosX();
    if (draw_choice_card(theme, "lan", "LAN / Direct IP",
                         "Play with someone on your network, or connect straight to an address they give you. No "
                         "account, no lobby server.",
                         card, false)) {
        // Mode 1 is what the footer reads as LAN. The old status text is cleared so that it does
        // not carry over into the new mode.
        model->online_started = 0;
        model->netplay_mode = 1;
        model->netplay_status[0] = '\0';
        launcher_view_set(model, kLauncherViewNetplay);
        return;
    }
    ImGui::SetCursorPos(ImVec2(left + card + 24, top));
    const bool available = sign_in_available(ops);
    const std::int32_t state = netplay_query(ops, ops->sign_in_state, 0);
    const double now = ImGui::GetTime();
    bool enabled = true;
    const char* text = kSignInNote;
    bool waiting_long = false;
    // While the saved sign-in is being checked the online card is disabled, but for no more than
    // five seconds, so a slow service cannot lock the player out. With a wait begun at 12.0, the
    // card is still disabled at 16.0 and usable at 17.1.
    if (state == 1 && available) {
        // The start is recorded once. Should the clock read 0, a tiny positive value is stored
        // instead, because 0 would look like no wait and restart the timer in the next frame.
        if (g_sign_in_wait_since <= 0) g_sign_in_wait_since = now > 0 ? now : 1e-9;
        waiting_long = now - g_sign_in_wait_since > 5.0;
        enabled = waiting_long;
        if (!enabled) text = kChecking;
    } else {
        // The check ended or does not apply, so a later one gets its full five seconds.
        g_sign_in_wait_since = 0;
        if (!available)
            text =
                "Find players on the lobby server. This server does not offer sign-in, so you will play as a "
                "guest.";
    }
    if (!enabled) ImGui::BeginDisabled();
    const bool pressed = draw_choice_card(theme, "online", "Online Netplay", text, card, true);
    if (!enabled) ImGui::EndDisabled();
    if (pressed && enabled) {
        // A signed-in player, or a server without sign-in, goes straight online. Anyone else sees
        // the sign-in view first, including a player whose check has run past the five seconds.
        if (!available || state == 2) {
            start_online(model);
        } else {
            launcher_view_set(model, kLauncherViewSignIn);
        }
        return;
    }
    // Placed from the saved corner, 40 pixels below the bottom of the 150 high cards. A state of 0
    // leaves this line blank.
    ImGui::SetCursorPos(ImVec2(left, top + 190));
    if (state == 2) {
        ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Signed in as"));
        ImGui::SameLine(0, 6);
        char name[64];
        char shown[128];
        netplay_ask_text(ops, ops->account_display_name, name, sizeof name);
        emoji_text(name, shown, sizeof shown);
        ImGui::TextColored(vec(theme.ok), "%s", shown);
    } else if (state == 1 && available) {
        ImGui::TextColored(
            vec(theme.text_dim), "%s",
            ui_text(waiting_long ? "Still checking your saved sign-in — you can continue as a guest." : kChecking));
    } else if (state == 3) {
        char error[256];
        netplay_ask_text(ops, ops->sign_in_error, error, sizeof error);
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.warn));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 760);
        // The dash is printed only when there is a reason: an empty error gives just "Not signed
        // in".
        ImGui::Text(ui_text("Not signed in%s%s"), error[0] ? " — " : "", error);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
}

// Draws the sign-in part according to the account state, then the name field and the buttons.
// name_editor_open controls the modal, and name_error carries refusals from save_name and failed
// sign-in starts to the line below the field.
void draw_player_name_modal(LauncherModel* model, const LauncherTheme& theme) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    netplay_open_popup("Player Name", model->name_editor_open != 0);
    const ImVec2 centre = ImGui::GetMainViewport()->GetCenter();
    ImGui::SetNextWindowPos(centre, ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal("Player Name", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (!model->name_editor_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char* label = "Player name";
    const bool available = sign_in_available(ops);
    // Without sign-in the state is held at 0 whatever the service would say, so Save takes the
    // guest path.
    const std::int32_t state = available ? netplay_query(ops, ops->sign_in_state, 0) : 0;
    if (available) {
        if (state == 2) {
            ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Signed in as"));
            ImGui::SameLine(0, 6);
            char name[64];
            char shown[128];
            netplay_ask_text(ops, ops->account_display_name, name, sizeof name);
            emoji_text(name[0] ? name : "Signed in", shown, sizeof shown);
            ImGui::TextColored(vec(theme.ok), "%s", shown);
            char handle[64];
            netplay_ask_text(ops, ops->account_handle, handle, sizeof handle);
            if (handle[0] != '\0') {
                ImGui::SameLine();
                ImGui::TextColored(vec(theme.text_dim), "@%s", handle);
            }
            if (ImGui::Button(ui_text("Sign out"), ImVec2(120, 0))) {
                // state was read at the top of the frame, so this frame still draws the signed-in
                // layout; the next one reads the new state.
                netplay_call(ops, ops->sign_out);
                model->name_error[0] = '\0';
            }
            separator_block();
            label = "Display name (other players see this)";
        } else if (state == 1) {
            ImGui::TextColored(vec(theme.highlight), "%s", ui_text("Waiting for Discord…"));
            dim_wrapped(theme, "Finish signing in on the page that opened in your browser, then come back here.", 360);
            separator_block();
        } else {
            dim_wrapped(theme,
                        "Sign in with Discord so your name is yours across sessions. Optional — you can play as a "
                        "guest.",
                        360);
            if (ImGui::Button(ui_text("Sign in with Discord"), ImVec2(200, 0))) {
                // 0 means the sign-in got under way. Any other answer puts the service's error, or
                // a general sentence if it has none, into name_error.
                if (netplay_query(ops, ops->start_sign_in, 1) == 0) {
                    model->name_error[0] = '\0';
                } else {
                    char error[128];
                    netplay_ask_text(ops, ops->sign_in_error, error, sizeof error);
                    launcher_copy_text(model->name_error, sizeof model->name_error,
                                       error[0] ? error : "Could not start the sign-in.");
                }
            }
            // An earlier attempt failed. The service's reason is shown here, apart from
            // name_error, and stays for as long as the state is 3.
            if (state == 3) {
                char error[256];
                netplay_ask_text(ops, ops->sign_in_error, error, sizeof error);
                if (error[0] != '\0') {
                    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.warn));
                    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360);
                    ImGui::TextUnformatted(error);
                    ImGui::PopTextWrapPos();
                    ImGui::PopStyleColor();
                }
            }
            separator_block();
        }
    }
    ImGui::TextColored(vec(theme.text_dim), "%s", ui_text(label));
    ImGui::SetNextItemWidth(320);
    // With this flag the call returns true on Enter, not on each change, which is why edits are
    // detected separately below. The field writes directly into name_edit.
    const bool enter = ImGui::InputText("##player_name", model->name_edit, sizeof model->name_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    // Refers to the input field just drawn, so no other item may come between them. Typing removes
    // an error that was about the previous text.
    if (ImGui::IsItemEdited()) {
        model->name_error[0] = '\0';
    } else if (model->name_error[0] != '\0') {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.warn));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320);
        ImGui::TextUnformatted(model->name_error);
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    if (ImGui::Button(ui_text("Cancel"), ImVec2(120, 0))) {
        const char* current = current_player_name(model);
        // With a name already set, Cancel just restores it in the field. Without one the player
        // has no name to go on with, so the forced flag is cleared and the view returns to the
        // dashboard.
        if (current[0] != '\0') {
            launcher_copy_text(model->name_edit, sizeof model->name_edit, current);
            model->name_editor_open = 0;
        } else {
            model->name_edit[0] = '\0';
            model->name_error[0] = '\0';
            model->name_editor_open = 0;
            model->name_editor_forced = 0;
            launcher_view_set(model, kLauncherViewDashboard);
        }
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // Read once so that BeginDisabled and EndDisabled always pair up. It is tested again before
    // saving because Enter in the field does not go through the disabled button.
    const bool empty = model->name_edit[0] == '\0';
    if (empty) ImGui::BeginDisabled();
    const bool save = ImGui::Button(ui_text("Save"), ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    if ((save || enter) && !empty) save_name(model, ops, state == 2);
    ImGui::EndPopup();
}

// The timer is cleared only while the chooser is being drawn. Without this reset, a start time
// left from an earlier visit could make the five seconds look used up at once.
void netplay_chooser_reset() { g_sign_in_wait_since = 0; }

}  // namespace corvantel
