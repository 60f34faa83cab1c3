// The netplay pieces of the launcher frame: the rule that keeps the view on
// the lobby room while the player sits in a lobby, the header's name button
// and mods label, the sign-in page and the frame's four netplay dialogs.
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/emoji/emoji_text.h"
#include "launcher/media/launcher_media.h"
#include "launcher/mods/mod_list_filters.h"
#include "launcher/net/moderation_list.h"
#include "launcher/net/netplay_ports.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/emoji_glyphs.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/lobby_room.h"
#include "launcher/ui/netplay_screens.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {

// Cleared by netplay_lobby_follow whenever it moves the view into or out of the lobby. It sits
// outside the unnamed namespace, so it has external linkage, unlike the wait clock below.
bool g_settings_window_synced = false;

namespace {

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

// ImGui time in seconds at which draw_sign_in_page first saw a sign-in waiting. Zero means no wait
// is being timed, so a real start time must never be stored as 0.
double g_sign_in_page_wait_since = 0;

void set_status(LauncherModel* m, const char* text) {
    launcher_copy_text(m->netplay_status, sizeof m->netplay_status, text);
}

// The 0.5, 0.5 pivot puts the window's middle, not its corner, on the viewport's centre. It must
// run before the Begin call it is meant for, and the Appearing condition leaves the player free to
// drag the dialog afterwards.
void centre_on_appearing() {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// The join dialogs show their errors here, because the lobby page's own copy of the status lies
// behind the modal. Passing the text through "%s" keeps a percent sign in it from being read as a
// format.
void warn_status(LauncherModel* model, const LauncherTheme& theme) {
    if (model->netplay_status[0] != '\0') ImGui::TextColored(vec(theme.warn), "%s", model->netplay_status);
}

// The wrap argument is a width in pixels, while ImGui wants an x position in the window, so the
// cursor's x is added first. With the cursor at 20 and a wrap of 640, lines break at 660.
void wrapped(ThemeColor colour, const char* text, float wrap) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(colour));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Tolerates a null table by handing on a null slot instead of reading through the pointer.
void server_url(const LauncherNetplayOps* ops, char* out, std::size_t size) {
    netplay_ask_text(ops, ops != nullptr ? ops->lobby_server_url : nullptr, out, size);
}

// The dialog's life is tied to network_settings_open: the flag is passed to netplay_open_popup on
// each frame, so a path that closes the popup must clear the flag too. The caller guarantees that
// ops is not null.
void draw_network_settings(LauncherModel* model, const LauncherNetplayOps* ops, const LauncherTheme& theme) {
    netplay_open_popup("Network Settings", model->network_settings_open != 0);
    centre_on_appearing();
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
    // When this returns false no popup was begun, and EndPopup must not be called. The early
    // returns further down do need it.
    if (!ImGui::BeginPopupModal("Network Settings", nullptr, 0)) return;
    ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Lobby server URL"));
    ImGui::SetNextItemWidth(440);
    // Typing edits model->lobby_url directly, not a scratch copy. With EnterReturnsTrue the result
    // is true just on the frame Enter is pressed.
    const bool enter = ImGui::InputText("##lobby_server_url", model->lobby_url, sizeof model->lobby_url,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    if (ImGui::Button(ui_text("Cancel"), ImVec2(120, 0))) {
        // The typed text is already in the model, so cancelling reads the address back from the
        // service to undo the edit.
        server_url(ops, model->lobby_url, sizeof model->lobby_url);
        model->network_settings_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // Taken once, after the field has handled this frame's input, so that BeginDisabled and
    // EndDisabled see the same answer and stay paired.
    const bool empty = model->lobby_url[0] == '\0';
    if (empty) ImGui::BeginDisabled();
    const bool save = ImGui::Button(ui_text("Save"), ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    // Disabling the button does not stop the Enter key in the field, so the empty test is needed
    // here as well.
    if ((save || enter) && !empty) {
        // The service gets the new address before connect_lobby_server runs, so the connection
        // attempt follows the change and not the old address.
        netplay_call_text(ops, ops->set_lobby_server_url, model->lobby_url);
        save_network_settings(model);
        connect_lobby_server(model);
        model->network_settings_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Asks for a password and joins the row in model->selected_lobby. The dialog stays open after a
// failed attempt, so the player can correct the password and press Join again.
void draw_join_lobby(LauncherModel* model, const LauncherNetplayOps* ops, const LauncherTheme& theme) {
    netplay_open_popup("Join Lobby", model->join_lobby_open != 0);
    centre_on_appearing();
    if (!ImGui::BeginPopupModal("Join Lobby", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::SetNextItemWidth(320);
    ImGui::InputText(ui_text("Password"), model->join_password, sizeof model->join_password,
                     ImGuiInputTextFlags_Password);
    warn_status(model, theme);
    ImGui::Spacing();
    if (ImGui::Button(ui_text("Cancel"), ImVec2(120, 0))) {
        model->join_lobby_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Join"), ImVec2(120, 0)) && ops->lobby_info != nullptr && ops->join_lobby != nullptr) {
        NetplayLobby lobby{};
        // The row is fetched again at the moment of the press, not remembered from when the dialog
        // opened. lobby_info reports success as nonzero, the reverse of join_lobby below; a zero
        // here leaves the dialog as it was.
        if (netplay_slot<NetplayLobbyInfoSlot>(ops->lobby_info)(ops->user, model->selected_lobby, &lobby) != 0) {
            char bind[64];
            // A local address to bind must be found before the join call, which takes it as its
            // last argument. If none is available, no join is attempted.
            if (netplay_lan_bind_address(bind, sizeof bind) != 0) {
                set_status(model, kNetplayNoFreePort);
            } else {
                const std::int32_t rc =
                    netplay_slot<NetplayJoinLobbySlot>(ops->join_lobby)(ops->user, &lobby, model->join_password, bind);
                if (rc == 0) {
                    // The record just fetched is passed on, so the room is set up from the same
                    // data that was joined.
                    netplay_joined(model, lobby);
                    model->join_lobby_open = 0;
                    model->netplay_status[0] = '\0';
                    ImGui::CloseCurrentPopup();
                } else {
                    // Codes -2 and -3 have messages of their own and other nonzero codes share the
                    // last one. The warning line was drawn earlier in this frame, so the text
                    // appears on the next.
                    set_status(model, rc == -2   ? kNetplayIncorrectPassword
                                      : rc == -3 ? "No LAN/Direct IP lobby at that address."
                                                 : "Could not join lobby.");
                }
            }
        }
    }
    ImGui::EndPopup();
}

// In an ImGui character filter, 0 keeps the character and 1 drops it. Typing "70a1" therefore
// leaves "701" in the port field.
int digits_only(ImGuiInputTextCallbackData* data) { return data->EventChar >= '0' && data->EventChar <= '9' ? 0 : 1; }

// Joins without a row from the lobby list: it builds a lobby record that holds nothing but an id
// made from the typed host and port, and gives that to the same join_lobby slot as
// draw_join_lobby.
void draw_join_direct(LauncherModel* model, const LauncherNetplayOps* ops, const LauncherTheme& theme) {
    netplay_open_popup("Join Direct", model->join_direct_open != 0);
    centre_on_appearing();
    if (!ImGui::BeginPopupModal("Join Direct", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // An auto-resizing window would otherwise grow to fit the paragraph on one line. Measuring the
    // limit in font sizes keeps the line length steady when the text is scaled.
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 34);
    ImGui::TextUnformatted(ui_text(
        "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh — hosts announce via "
        "UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room open. Use "
        "their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host PC. Online (Vorn) "
        "lobbies: join from the server list instead."));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    ImGui::SetNextItemWidth(280);
    ImGui::InputText(ui_text("Host IP"), model->direct_host, sizeof model->direct_host);
    ImGui::SetNextItemWidth(160);
    ImGui::InputText(ui_text("Port"), model->direct_port, sizeof model->direct_port,
                     ImGuiInputTextFlags_CallbackCharFilter, digits_only);
    ImGui::SetNextItemWidth(280);
    // This is the same password buffer the Join Lobby dialog edits, so text typed in one is
    // present in the other.
    ImGui::InputText(ui_text("Password (optional)"), model->join_password, sizeof model->join_password,
                     ImGuiInputTextFlags_Password);
    ImGui::Spacing();
    warn_status(model, theme);
    if (ImGui::Button(ui_text("Cancel"), ImVec2(120, 0))) {
        model->join_direct_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // Worked out after the fields are drawn, so the button follows this frame's text.
    const bool can = netplay_direct_target_valid(model->direct_host, model->direct_port);
    if (!can) ImGui::BeginDisabled();
    const bool pressed = ImGui::Button(ui_text("Join Direct"), ImVec2(140, 0));
    if (!can) ImGui::EndDisabled();
    if (pressed && can && ops->join_lobby != nullptr) {
        NetplayLobby target{};
        char host[64];
        char port[16];
        launcher_copy_text(host, sizeof host, model->direct_host);
        launcher_copy_text(port, sizeof port, model->direct_port);
        // For host "mypc" and port "7000" the id is "lan:mypc:7000". The same local copies are
        // used for lan_host_address below, so the stored address matches the id that was joined.
        const std::string id = std::string("lan:") + host + ":" + port;
        char bind[64];
        // The comparison includes equality because the terminator needs a byte too: an id of 64
        // characters does not fit in a 64-byte field.
        if (id.size() >= sizeof target.id) {
            // A cut id would name another host.
            set_status(model, "That host address is too long to join.");
        } else if (netplay_lan_bind_address(bind, sizeof bind) != 0) {
            set_status(model, kNetplayNoFreePort);
        } else {
            // The extra byte copies the terminator; the size test above has already made room for
            // it.
            std::memcpy(target.id, id.c_str(), id.size() + 1);
            const std::int32_t rc =
                netplay_slot<NetplayJoinLobbySlot>(ops->join_lobby)(ops->user, &target, model->join_password, bind);
            if (rc == 0) {
                // netplay_lobby_follow falls back on this flag when the service has no in_lobby
                // slot, and then moves the view to the room.
                model->lan_lobby = 1;
                std::snprintf(model->lan_host_address, sizeof model->lan_host_address, "%s:%s", host, port);
                model->lobby_seat_count = launcher_netplay_seat_count(model, 1);
                model->netplay_status[0] = '\0';
                model->join_direct_open = 0;
                ImGui::CloseCurrentPopup();
            } else {
                set_status(model, rc == -2 ? kNetplayIncorrectPassword
                                  : rc == -3
                                      ? "No response from that IP:port. Check the host is in the LAN waiting room, "
                                        "UDP is forwarded, and the firewall allows the game port."
                                      : "Could not join (lobby full, already started, or game/version mismatch).");
            }
        }
    }
    ImGui::EndPopup();
}

// Works on the moderation list directly and needs no netplay table. The count is read once per
// frame, so the loop must stop as soon as a row is removed.
void draw_moderation_list(LauncherModel* model, const LauncherTheme& theme) {
    netplay_open_popup("Ignored & Blocked", model->moderation_list_open != 0);
    centre_on_appearing();
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
    if (!ImGui::BeginPopupModal("Ignored & Blocked", nullptr, 0)) return;
    const std::int32_t n = moderation_count();
    if (n < 1) {
        ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Nobody is ignored or blocked."));
        ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Right-click a player's name to add one."));
    } else {
        ImGui::TextColored(vec(theme.text_dim), "%s",
                           ui_text("Names are only labels -- the list follows the account, so renaming does not "
                                   "escape it."));
        ImGui::Spacing();
        if (ImGui::BeginTable("##mod_list", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
            ImGui::TableSetupColumn(ui_text("Player"), ImGuiTableColumnFlags_WidthStretch, 1);
            ImGui::TableSetupColumn(ui_text("State"), ImGuiTableColumnFlags_WidthFixed, 90);
            ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, 90);
            for (std::int32_t i = 0; i < n; ++i) {
                char id[40];
                char label[64];
                std::int32_t state = 0;
                // Entries that cannot be read are skipped before PushID, which keeps the id stack
                // balanced.
                if (!moderation_entry(i, id, sizeof id, label, sizeof label, &state)) continue;
                // The Remove buttons share one label, so the row index is what gives them separate
                // ImGui ids.
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                // The cleaned and emoji forms are for display alone; the label as stored is what
                // goes back to moderation_set.
                char clean[64];
                netplay_text(label, sizeof label, clean, sizeof clean);
                char shown[96];
                emoji_text(clean[0] ? clean : "(unknown)", shown, sizeof shown);
                ImGui::TextUnformatted(shown);
                ImGui::TableNextColumn();
                if (state == kModerationBlocked) {
                    ImGui::TextColored(vec(theme.warn), "%s", ui_text("Blocked"));
                } else {
                    ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Ignored"));
                }
                ImGui::TableNextColumn();
                // The press is remembered and acted on after PopID, so that breaking out of the
                // loop cannot leave an id on the stack. EndTable still runs after the break.
                const bool removed = ImGui::Button(ui_text("Remove"), ImVec2(84, 0));
                ImGui::PopID();
                if (removed) {
                    moderation_set(id, label, 0);
                    break;  // the list changed under the loop
                }
            }
            ImGui::EndTable();
        }
    }
    ImGui::Spacing();
    if (ImGui::Button(ui_text("Close"), ImVec2(120, 0))) {
        model->moderation_list_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

// Decides whether Join Direct can be pressed. The host just has to be non-empty; its form is not
// checked, so a mistyped name shows up later as a failed join.
bool netplay_direct_target_valid(const char* host, const char* port) {
    return host != nullptr && host[0] != '\0' && host_lobby_port_valid(port);
}

// Forgets a running wait, so the next waiting frame of the sign-in page starts its ten seconds
// afresh.
void netplay_frame_reset() { g_sign_in_page_wait_since = 0; }

// Makes the view agree with lobby membership, in both directions. It acts when the two disagree
// and otherwise changes nothing, so it can be called repeatedly.
void netplay_lobby_follow(LauncherModel* model) {
    if (model == nullptr || !model->netplay_enabled) return;
    const LauncherNetplayOps* ops = netplay_table(model);
    // The service's answer wins when it has an in_lobby slot; lan_lobby counts only without one.
    // With no netplay table the player is treated as outside a lobby, so a lobby view left on
    // screen is closed.
    const bool in_lobby = ops == nullptr             ? false
                          : ops->in_lobby != nullptr ? netplay_query(ops, ops->in_lobby, 0) != 0
                                                     : model->lan_lobby != 0;
    if (in_lobby && model->view != kLauncherViewLobby) {
        launcher_view_set(model, kLauncherViewLobby);
        g_settings_window_synced = false;
    } else if (!in_lobby && model->view == kLauncherViewLobby) {
        // Leaving drops what belonged to the room: the LAN flag and its two open panels. Left set,
        // lan_lobby would pull the view straight back when the service has no in_lobby slot.
        model->lan_lobby = 0;
        model->room_info_open = 0;
        model->lobby_mods_open = 0;
        g_settings_window_synced = false;
        launcher_view_set(model, kLauncherViewNetplay);
        // Makes draw_lobby_list refresh its list when it is next drawn.
        model->online_started = 0;
    }
}

// Drawn on the netplay list and mode views alone. The r argument is the right edge of the header
// area and y1 its top.
void draw_netplay_name_button(LauncherModel* model, float r, float y1) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr || (model->view != kLauncherViewNetplay && model->view != kLauncherViewNetplayMode)) return;
    // Leaves 110 pixels plus a gap of 6 to the right of the 170-wide button. With r at 1000 the
    // button runs from 714 to 884.
    ImGui::SetCursorPos(ImVec2(r - 110 - 170 - 6, y1));
    const char* name = current_player_name(model);
    char safe[64];
    char label[96];
    netplay_label_text(name[0] ? name : ui_text("Set player name"), safe, sizeof safe);
    emoji_text(safe, label, sizeof label);
    // The button's label is the player's name and ImGui derives ids from labels, so this scope
    // keeps a name from matching another widget in the window.
    ImGui::PushID("netplay_name");
    if (ImGui::Button(label, ImVec2(170, 34))) {
        char account[64] = "";
        // State 2 means signed in. The editor then starts from the account's name, and from the
        // locally saved name if there is no account or its name comes back empty.
        if (netplay_query(ops, ops->sign_in_state, 0) == 2)
            netplay_ask_text(ops, ops->account_display_name, account, sizeof account);
        launcher_copy_text(model->name_edit, sizeof model->name_edit,
                           account[0] ? account : model->settings.player_name);
        // Marks the editor as opened by choice; draw_lobby_list sets this to 1 when it opens the
        // editor itself for a missing name.
        model->name_editor_forced = 0;
        model->name_editor_open = 1;
    }
    ImGui::PopID();
}

// Sums up the enabled mods in one line: none gives the vanilla text, one gives its name, and more
// give the first name and a count. With three enabled and "Widescreen" first, it reads "Mods:
// Widescreen +2 more".
void draw_lobby_mods_label(LauncherModel* model, const LauncherTheme& theme, float r, float y1) {
    if (model == nullptr || model->view != kLauncherViewLobby) return;
    char label[192];
    const ::LauncherModOps* mods = model->mod_ops;
    if (mods == nullptr) {
        launcher_copy_text(label, sizeof label, ui_text("LOBBY"));
    } else if (mods->feature_count == nullptr) {
        launcher_copy_text(label, sizeof label, "Mods: vanilla match");
    } else {
        const std::int32_t n = mods->feature_count(mods->user_data);
        std::int32_t counted = 0;
        char first[128] = "";
        // Without a get_feature slot the loop does not run, the count stays 0 and the label falls
        // back to the vanilla text.
        for (std::int32_t j = 0; j < n && mods->get_feature != nullptr; ++j) {
            QuenloLauncherCModFeature feature{};
            if (mods->get_feature(mods->user_data, j, &feature) == 0) continue;
            if (feature.enabled == 0 || !launcher_mod_feature_shown(mods, &feature)) continue;
            // The increment comes after the comparison, so just the first mod that counts has its
            // name copied, while later ones add to the total.
            if (counted++ == 0) netplay_text(feature.name, sizeof feature.name, first, sizeof first);
        }
        if (counted == 0) {
            launcher_copy_text(label, sizeof label, "Mods: vanilla match");
        } else if (counted == 1) {
            std::snprintf(label, sizeof label, "Mods: %s", first);
        } else {
            std::snprintf(label, sizeof label, "Mods: %s +%d more", first, counted - 1);
        }
    }
    // Measured once the text is final, because the label is right-aligned: its start is r less its
    // width. Vertically it is centred in the 34-pixel height of the header buttons, so a 16-pixel
    // font starts 9 pixels down.
    const float width = ImGui::CalcTextSize(label).x;
    ImGui::SetCursorPos(ImVec2(r - width, y1 + (34 - ImGui::GetFontSize()) / 2));
    ImGui::TextColored(vec(theme.highlight), "%s", label);
}

// Follows sign_in_state: 1 shows the waiting text, 2 leaves for the lobby list, 3 adds the error
// under the sign-in button, and other values show the button alone.
void draw_sign_in_page(LauncherModel* model, const LauncherTheme& theme) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    // Polling comes before the state is read, so a sign-in that finishes during the poll is acted
    // on in this same frame.
    netplay_call(ops, ops->poll);
    const std::int32_t state = netplay_query(ops, ops->sign_in_state, 0);
    if (state == 2) {
        // Mode 2 is online play, as opposed to mode 1 for LAN. Clearing online_started makes the
        // lobby page fetch its list on arrival.
        model->netplay_mode = 2;
        model->online_started = 0;
        set_status(model, kNetplayConnecting);
        launcher_view_set(model, kLauncherViewNetplay);
        return;
    }
    ImGui::TextColored(vec(theme.highlight), "%s", ui_text("SIGN IN"));
    ImGui::Spacing();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 640);
    ImGui::TextColored(vec(theme.text), "%s",
                       ui_text("Signing in with Discord gives you a name that is yours across sessions and devices, "
                               "on this server and any other that uses it."));
    ImGui::Spacing();
    ImGui::TextColored(vec(theme.text_dim), "%s",
                       ui_text("Online play on this server needs an account. LAN and Direct IP do not — go back and "
                               "pick those to play without signing in."));
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 16));
    if (state == 1) {
        const double now = ImGui::GetTime();
        // The start is taken on the first waiting frame and then kept. A clock reading of 0 is
        // stored as 1e-9, because 0 would look like no wait at all.
        if (g_sign_in_page_wait_since <= 0) g_sign_in_page_wait_since = now > 0 ? now : 1e-9;
        ImGui::TextColored(vec(theme.highlight), "%s", ui_text("Waiting for Discord…"));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 640);
        ImGui::TextColored(vec(theme.text_dim), "%s",
                           ui_text("Finish signing in on the page that opened in your browser. This screen will move "
                                   "on by itself."));
        // A wait that began at 30.0 offers the retry once the clock passes 40.0. The wrap position
        // is popped in both branches, here ahead of the button.
        if (now - g_sign_in_page_wait_since > 10.0) {
            ImGui::Spacing();
            ImGui::TextColored(vec(theme.text_dim), "%s",
                               ui_text("Still waiting. If the browser never opened, or you closed the page, start "
                                       "again:"));
            ImGui::PopTextWrapPos();
            ImGui::Spacing();
            if (ImGui::Button(ui_text("Retry Discord Sign In"), ImVec2(240, 36)) && ops->start_sign_in != nullptr) {
                // Restarting the clock hides the retry button for another ten seconds, which gives
                // the new attempt time.
                g_sign_in_page_wait_since = now;
                netplay_query(ops, ops->start_sign_in, 0);
            }
        } else {
            ImGui::PopTextWrapPos();
        }
    } else {
        // Outside the waiting state the clock is cleared, so a later attempt does not inherit the
        // old start time.
        g_sign_in_page_wait_since = 0;
        if (ImGui::Button(ui_text("Sign in with Discord"), ImVec2(240, 40))) netplay_query(ops, ops->start_sign_in, 0);
        if (state == 3) {
            char error[256];
            netplay_ask_text(ops, ops->sign_in_error, error, sizeof error);
            if (error[0] != '\0') {
                ImGui::Spacing();
                wrapped(theme.warn, error, 640);
            }
        }
    }
    ImGui::Dummy(ImVec2(0, 20));
    if (ImGui::Button(ui_text("Back"), ImVec2(120, 34))) launcher_view_set(model, kLauncherViewNetplayMode);
}

// The null test here covers the dialogs below, which read slots from ops without checking it. They
// are called on each frame and return early while their popup is closed.
void draw_netplay_dialogs(LauncherModel* model, const LauncherTheme& theme) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    draw_network_settings(model, ops, theme);
    draw_join_lobby(model, ops, theme);
    draw_join_direct(model, ops, theme);
    draw_moderation_list(model, theme);
}

// Menus and pages ask for these dialogs by setting flags in the model. ImGui popup ids depend on
// the id stack, so opening and drawing at this one level lets a name menu deep inside a table
// raise a dialog.
void draw_netplay_frame_dialogs(LauncherModel* model, const LauncherTheme& theme) {
    if (netplay_table(model) == nullptr) return;
    draw_netplay_dialogs(model, theme);
    draw_report_modal(model, theme);
    draw_automatch_modals(model, theme);
    draw_player_name_modal(model, theme);
}

}  // namespace corvantel
