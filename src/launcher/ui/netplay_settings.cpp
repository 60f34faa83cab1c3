// Where other players reach this one: the network settings file, this
// machine's addresses, the lobby room's ROOM panel and the dashboard's
// ONLINE identity panel.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "launcher/emoji/emoji_text.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/netplay_screens.h"
#include "platform/folder_write.h"

namespace corvantel {
namespace {

// Keeps the player's reachable address in the LauncherModel and draws the panels that show it.
// Saving writes the lobby URL, address and port as key=value lines, and loading puts them back
// into the same model fields. Refreshing asks the lobby service's table for this machine's
// addresses and matches them against the loaded or chosen one, so a load has to come before the
// refresh for a saved address to be picked again. The room panel reads the model and the table on
// each draw, while the identity panel edits the player name in the settings directly.
ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Stored in the address fields as ordinary text, so code reading preferred_address or
// public_address must expect this word as well as an address.
constexpr const char* kUnavailable = "Unavailable";

// The value up to its first control character, so that a line stays one line.
std::string line_value(const char* text) {
    std::string out;
    // The unsigned cast matters where char is signed: bytes of non-ASCII UTF-8 would be negative
    // there, compare below 0x20 and cut the value short.
    for (const char* p = text; *p != '\0' && static_cast<unsigned char>(*p) >= 0x20 && *p != 0x7F; ++p) out += *p;
    return out;
}

// A value read from the file is taken only when it is clean UTF-8 text.
bool clean_value(const char* value) {
    // A line holds at most 319 characters, so any value from it fits here whole. A difference
    // after cleaning therefore means a bad byte or a control character, never a cut.
    char cleaned[320];
    netplay_text(value, std::strlen(value), cleaned, sizeof cleaned);
    return std::strcmp(cleaned, value) == 0;
}

}  // namespace

int save_network_settings(LauncherModel* model) {
    if (model == nullptr) return 0;
    std::error_code ec;
    std::filesystem::create_directories("saves/netplay", ec);  // a failure shows in the write below
    // An address the player has selected wins over the preferred one. Loading fills both fields
    // from this single key.
    const char* preferred = model->selected_address[0] != '\0' ? model->selected_address : model->preferred_address;
    std::string text;
    // Each value goes through line_value, so a newline inside one can't start a second key. An
    // empty value is still written as "lobby_url=" and is skipped on load.
    text += "lobby_url=" + line_value(model->lobby_url) + "\n";
    text += "preferred_ip=" + line_value(preferred) + "\n";
    text += "preferred_port=" + line_value(model->lobby_port) + "\n";
    const platform::WriteStatus status = platform::write_file_below(
        ".", kNetworkSettingsFile, text.data(), text.size(), platform::kDefaultFileMode, platform::FolderReplace::any);
    return status == platform::WriteStatus::ok ? 1 : 0;
}

// Keys are applied as they are met: a missing, empty or unclean value leaves the model's field as
// it was, and a repeated key's last usable value wins. The answer is 1 once the file opens, even
// when no key was recognised.
int load_network_settings(LauncherModel* model) {
    if (model == nullptr) return 0;
    std::FILE* file = std::fopen(kNetworkSettingsFile, "rb");
    if (file == nullptr) return 0;
    char line[320];
    std::uint64_t read = 0;
    bool more = true;
    while (more && read < kNetworkSettingsLimit) {
        // One line: at most 319 characters are kept; a longer one is dropped
        // whole, so its tail never reads as a key of its own.
        std::size_t n = 0;
        bool too_long = false;
        int c = 0;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {
            // Reaching the limit in the middle of a line marks that line as too long, so a value
            // cut off there is never stored; the outer loop then ends because read has reached the
            // limit.
            if (++read >= kNetworkSettingsLimit) {
                too_long = true;  // the rest of the file is not read
                break;
            }
            if (n < sizeof line - 1) {
                line[n++] = static_cast<char>(c);
            } else {
                too_long = true;
            }
        }
        // A last line without a newline ends at EOF and is still parsed below; only the next pass
        // is stopped.
        more = c != EOF;
        // Counts the newline too, so a file of nothing but empty lines also runs into the limit.
        ++read;
        line[n] = '\0';
        if (too_long) continue;
        // Drops the carriage return of a CRLF line end, since the file is opened in binary mode.
        // Without one, this only rewrites the terminator.
        line[std::strcspn(line, "\r")] = '\0';
        // Splits at the first "=", so a URL that contains "=" itself stays whole in the value.
        char* eq = std::strchr(line, '=');
        if (eq == nullptr) continue;
        *eq = '\0';
        const char* key = line;
        const char* value = eq + 1;
        if (value[0] == '\0' || !clean_value(value)) continue;
        if (std::strcmp(key, "lobby_url") == 0) {
            launcher_copy_text(model->lobby_url, sizeof model->lobby_url, value);
        } else if (std::strcmp(key, "preferred_ip") == 0) {
            launcher_copy_text(model->preferred_address, sizeof model->preferred_address, value);
            launcher_copy_text(model->selected_address, sizeof model->selected_address, value);
        } else if (std::strcmp(key, "preferred_port") == 0) {
            launcher_copy_text(model->lobby_port, sizeof model->lobby_port, value);
        }
    }
    std::fclose(file);
    return 1;
}

// Rebuilds the address list, then settles which entry is in use. Without a table the model stays
// untouched. When no address is found only preferred_address changes; selected_address survives,
// so a later refresh can pick it again.
void refresh_local_addresses(LauncherModel* model) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    model->local_address_count = 0;
    std::memset(model->local_addresses, 0, sizeof model->local_addresses);
    for (std::int32_t i = 0; i < 8 && ops->local_address != nullptr; ++i) {
        NetplayAddress entry{};
        // The service is asked by index, at most 8 times, and its first 0 answer ends the list. A
        // blank address is merely skipped, so later entries still count.
        if (netplay_slot<NetplayLocalAddressSlot>(ops->local_address)(ops->user, i, &entry) == 0) break;
        NetplayAddress clean{};
        netplay_text(entry.address, sizeof entry.address, clean.address, sizeof clean.address);
        netplay_text(entry.label, sizeof entry.label, clean.label, sizeof clean.label);
        if (clean.address[0] == '\0') continue;
        // Duplicates are compared after cleaning and the first label stays: answers A, B, A give
        // two entries.
        bool listed = false;
        for (std::int32_t j = 0; j < model->local_address_count; ++j)
            listed = listed || std::strcmp(model->local_addresses[j].address, clean.address) == 0;
        if (!listed) model->local_addresses[model->local_address_count++] = clean;
    }
    if (model->local_address_count == 0) {
        if (ops->lan_address == nullptr) {
            launcher_copy_text(model->preferred_address, sizeof model->preferred_address, kUnavailable);
            return;
        }
        char answer[64] = {};
        // The return value isn't needed: the buffer starts zeroed, so an unfilled answer reads as
        // empty and leaves the count at 0.
        netplay_slot<NetplayFillTextSlot>(ops->lan_address)(ops->user, answer, sizeof answer);
        NetplayAddress& entry = model->local_addresses[0];
        netplay_text(answer, sizeof answer, entry.address, sizeof entry.address);
        if (entry.address[0] != '\0') {
            launcher_copy_text(entry.label, sizeof entry.label, "Local network");
            model->local_address_count = 1;
        }
    }
    if (model->local_address_count == 0) {
        launcher_copy_text(model->preferred_address, sizeof model->preferred_address, kUnavailable);
        return;
    }
    const char* wanted = model->selected_address[0] != '\0' ? model->selected_address : model->preferred_address;
    std::int32_t chosen = 0;
    for (std::int32_t j = 0; j < model->local_address_count; ++j) {
        if (std::strcmp(model->local_addresses[j].address, wanted) == 0) {
            chosen = j;
            break;
        }
    }
    const char* address = model->local_addresses[chosen].address;
    launcher_copy_text(model->preferred_address, sizeof model->preferred_address, address);
    launcher_copy_text(model->selected_address, sizeof model->selected_address, address);
}

void draw_room_network_panel(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops) {
    if (model == nullptr) return;
    ImGui::TextColored(vec(theme.highlight), "%s", ui_text("ROOM"));
    ImGui::Spacing();
    // A LAN lobby shows the host's address, port and public address and returns early; the server
    // and relay part below is for other lobbies.
    if (model->lan_lobby) {
        char host[96];
        char port[16];
        launcher_copy_text(host, sizeof host, model->lan_host_address);
        char* colon = std::strrchr(host, ':');
        if (colon != nullptr) {
            *colon = '\0';
            launcher_copy_text(port, sizeof port, colon + 1);
        } else {
            launcher_copy_text(port, sizeof port, "7777");
        }
        if (!model->public_address_fetched) {
            // Set before asking, so a failed answer isn't retried on every frame; "Unavailable"
            // stays until the flag is cleared.
            model->public_address_fetched = 1;
            char answer[64] = {};
            const bool answered =
                ops != nullptr && ops->public_address != nullptr &&
                netplay_slot<NetplayFillTextSlot>(ops->public_address)(ops->user, answer, sizeof answer) != 0;
            netplay_text(answer, sizeof answer, model->public_address, sizeof model->public_address);
            if (!answered || model->public_address[0] == '\0')
                launcher_copy_text(model->public_address, sizeof model->public_address, kUnavailable);
        }
        const float w = ImGui::GetContentRegionAvail().x;
        const float x0 = ImGui::GetCursorPosX();
        ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("LAN IP Address"));
        // Lines the label up with the port field: the address field is w - 104 wide and the gap 8,
        // so at w = 400 both the label and the field start 304 from x0.
        ImGui::SameLine(x0 + w - 96);
        ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Port"));
        ImGui::SetNextItemWidth(w - 104);
        draw_readonly_field("##lobby_ip", host, sizeof host, theme);
        ImGui::SameLine(0, 8);
        ImGui::SetNextItemWidth(96);
        draw_readonly_field("##lobby_port", port, sizeof port, theme);
        ImGui::Spacing();
        ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Public IP Address"));
        const float fh = ImGui::GetFrameHeight();
        ImGui::SetNextItemWidth(w - fh - 8);
        char shown[64];
        launcher_copy_text(shown, sizeof shown, model->public_address);
        draw_readonly_field("##lobby_public_ip", shown, sizeof shown, theme);
        ImGui::SameLine(0, 8);
        // The click result is ignored; the button is only there to be hovered for the help text.
        ImGui::Button("?", ImVec2(fh, fh));
        if (item_hovered_for(0.5f)) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 360);
            ImGui::TextUnformatted(ui_text(
                "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward "
                "the Port shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote "
                "friends Join Direct with your Public IP and that Port.\n3. Players on your local network can keep "
                "using the LAN IP Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave "
                "the lobby open while they connect."));
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
        return;
    }
    char server[256];
    netplay_ask_text(ops, ops != nullptr ? ops->lobby_server_url : nullptr, server, sizeof server);
    // Falls back from the service's answer to the model's lobby URL, then to a fixed text, so the
    // field is never blank.
    if (server[0] == '\0')
        launcher_copy_text(server, sizeof server, model->lobby_url[0] ? model->lobby_url : "lobby server");
    ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Lobby Server"));
    ImGui::SetNextItemWidth(-1);
    draw_readonly_field("##lobby_server", server, sizeof server, theme);
    if (ops != nullptr && ops->relay_description != nullptr) {
        char relay[200] = {};
        // Asked on each draw. A 0 answer draws nothing and leaves the earlier relay_text in the
        // model.
        if (netplay_slot<NetplayFillTextSlot>(ops->relay_description)(ops->user, relay, sizeof relay) != 0) {
            netplay_text(relay, sizeof relay, model->relay_text, sizeof model->relay_text);
            if (model->relay_text[0] != '\0') {
                ImGui::Spacing();
                ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Match Relay"));
                ImGui::PushTextWrapPos(0);
                ImGui::TextUnformatted(model->relay_text);
                ImGui::PopTextWrapPos();
            }
        }
    }
}

void draw_identity_panel(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    // The child has to be ended on both paths, including when it reports nothing to draw.
    if (!begin_child_auto_height("identity", ImVec2(0, 0), true)) {
        end_child_auto_height();
        return;
    }
    draw_section_header(ui_text("ONLINE"));
    ImGui::TextUnformatted(ui_text("Player name"));
    ImGui::SetNextItemWidth(-1);
    // Edits the settings buffer in place, so the new name is in the model at once; nothing here
    // writes it to disk.
    ImGui::InputTextWithHint("##identity_name", ui_text("console default"), model->settings.identity_name,
                             sizeof model->settings.identity_name);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", ui_text("The name other players see online (the console nickname). Leave empty for "
                                        "the default."));
    // The note is optional: null and empty both skip it along with its spacing. The colour and
    // wrap pushed for it must be popped before the child ends.
    if (model->identity_note != nullptr && model->identity_note[0] != '\0') {
        ImGui::Dummy(ImVec2(0, 4));
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
        ImGui::PushTextWrapPos(0);
        ImGui::TextUnformatted(ui_text(model->identity_note));
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    end_child_auto_height();
}

}  // namespace corvantel
