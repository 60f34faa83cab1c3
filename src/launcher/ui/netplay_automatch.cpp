// The matchmaking modals: "Automatch", where the player picks one of the
// server's queues, and "Match found", which follows the service's offer
// state frame by frame.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "launcher/emoji/emoji_text.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/emoji_glyphs.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/netplay_screens.h"

namespace corvantel {
namespace {

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

void centre_on_appearing() {
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
}

// automatch_open decides whether the modal is up, and the popup follows it: the flag set elsewhere
// opens it, and a choice, Cancel or an outside reset of the flag closes it.
void draw_queue_picker(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops) {
    netplay_open_popup("Automatch", model->automatch_open != 0);
    centre_on_appearing();
    if (!ImGui::BeginPopupModal("Automatch", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The flag was cleared while the popup was still up. BeginPopupModal has succeeded by now, so
    // EndPopup is due on this path too.
    if (!model->automatch_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);
    ImGui::TextUnformatted(
        ui_text("Pick a queue. The server owns these settings for the whole match -- both players "
                "agreed to them by queueing here, so neither side can change them once a pair is "
                "found."));
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    const std::int32_t n = netplay_query(ops, ops->automatch_queue_count, 0);
    if (ops->automatch_queue_count == nullptr || n == 0)
        ImGui::TextColored(vec(theme.warn), "%s", ui_text("This server has no automatch queues."));
    // The service's count is capped at kNetplayListLimit. Without the automatch_queue callback the
    // loop never starts.
    for (std::int32_t i = 0; i < std::min(n, kNetplayListLimit) && ops->automatch_queue != nullptr; ++i) {
        AutomatchQueue queue{};
        // A queue the service fails to fill in is skipped and the later ones still show. This
        // happens before PushID, so the ID stack stays balanced.
        if (netplay_slot<NetplayQueueSlot>(ops->automatch_queue)(ops->user, i, &queue) == 0) continue;
        char id[48];
        char label[64];
        char description[128];
        char release[48];
        netplay_text(queue.id, sizeof queue.id, id, sizeof id);
        netplay_text(queue.label, sizeof queue.label, label, sizeof label);
        netplay_text(queue.description, sizeof queue.description, description, sizeof description);
        netplay_text(queue.release, sizeof queue.release, release, sizeof release);
        // The index keeps two queues with the same label apart; otherwise their buttons would
        // share one ImGui ID.
        ImGui::PushID(i);
        char safe[128];
        char shown[192];
        // A queue without a label shows its id: an empty label with the id "ranked" gives a button
        // reading "ranked".
        netplay_label_text(label[0] ? label : id, safe, sizeof safe);
        emoji_text(safe, shown, sizeof shown);
        if (ImGui::Button(shown, ImVec2(280, 34))) {
            // The join takes the record as the service filled it, not the display copies made
            // above.
            join_automatch_queue(model, &queue);
            model->automatch_open = 0;
            ImGui::CloseCurrentPopup();
        }
        if (description[0] != '\0') ImGui::TextColored(vec(theme.text_dim), "%s", description);
        if (release[0] != '\0') ImGui::TextColored(vec(theme.text_dim), ui_text("Release %s"), release);
        ImGui::Spacing();
        ImGui::PopID();
        // A queue was just picked. Leaving only after PopID keeps the ID stack even, and no
        // further buttons are drawn this frame.
        if (!model->automatch_open) break;
    }
    // The flag is tested first so that Cancel is not drawn in the frame where a queue was picked.
    if (model->automatch_open && ImGui::Button(ui_text("Cancel"), ImVec2(120, 0))) {
        model->automatch_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// State 2 is an offer waiting for this player's answer and state 3 is one already accepted,
// waiting for the opponent. In any other state the modal is taken down.
void draw_match_found(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops) {
    const std::int32_t s = netplay_query(ops, ops->match_state, 0);
    if (s != 2 && s != 3) {
        model->match_popup_open = 0;
        // CloseCurrentPopup works on the popup being built, so the modal has to be begun once more
        // just to close it. If it is not open, Begin returns false and nothing happens.
        if (ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::CloseCurrentPopup();
            ImGui::EndPopup();
        }
        return;
    }
    // OpenPopup runs once per offer. A move from state 2 to 3 leaves the flag at 1, so the same
    // popup stays up and only its contents change.
    if (!model->match_popup_open) {
        model->match_popup_open = 1;
        ImGui::OpenPopup("Match found");
    }
    centre_on_appearing();
    if (!ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    MatchOffer offer{};
    // A missing callback and a zero answer count the same: the modal still opens, with general
    // wording in place of the opponent's details.
    const bool has =
        ops->match_info != nullptr && netplay_slot<NetplayMatchInfoSlot>(ops->match_info)(ops->user, &offer) != 0;
    // Declared outside the block because the waiting line for state 3 needs it too. Empty means
    // unknown, and each use has its own fallback text.
    char name[64] = "";
    if (has) {
        char country[8];
        char handle[64];
        char queue[64];
        netplay_text(offer.country, sizeof offer.country, country, sizeof country);
        netplay_text(offer.opponent, sizeof offer.opponent, name, sizeof name);
        netplay_text(offer.handle, sizeof offer.handle, handle, sizeof handle);
        netplay_text(offer.queue, sizeof offer.queue, queue, sizeof queue);
        draw_country_flag(theme, country);
        char shown[128];
        emoji_text(name[0] ? name : "Opponent", shown, sizeof shown);
        ImGui::TextUnformatted(shown);
        if (handle[0] != '\0') {
            ImGui::SameLine();
            ImGui::TextColored(vec(theme.text_dim), "@%s", handle);
        }
        ImGui::Spacing();
        if (queue[0] != '\0') ImGui::TextColored(vec(theme.text_dim), ui_text("Queue: %s"), queue);
        // Only a negative ping means unknown; 0 is printed as "~0 ms".
        if (offer.ping_ms < 0) {
            ImGui::TextColored(vec(theme.text_dim), "%s", ui_text("Estimated latency: unknown"));
        } else {
            ImGui::TextColored(vec(theme.text_dim), ui_text("Estimated latency: ~%d ms"), offer.ping_ms);
        }
        ImGui::Spacing();
    } else {
        ImGui::TextUnformatted(ui_text("An opponent is ready."));
        ImGui::Spacing();
    }
    if (s == 3) {
        char shown[128];
        emoji_text(name[0] ? name : "the other player", shown, sizeof shown);
        ImGui::TextColored(vec(theme.highlight), ui_text("Waiting for %s to accept..."), shown);
        ImGui::Spacing();
        ImGui::TextColored(vec(theme.text_dim), "%s",
                           ui_text("If they decline you go back to the front of the queue, not the back."));
    } else {
        // Without an offer record there is no countdown to show. With one, 6 seconds left is drawn
        // in the normal colour and 5 in the warning colour.
        if (has) {
            ImGui::TextColored(vec(offer.seconds_left > 5 ? theme.text : theme.warn), ui_text("Auto-declines in %ds"),
                               offer.seconds_left);
            ImGui::Spacing();
        }
        // Answering does not close the modal. The next frames read match_state again, and that
        // decides whether it turns into the waiting text or goes away.
        if (ImGui::Button(ui_text("Accept"), ImVec2(140, 34))) netplay_call_int(ops, ops->answer_match, 1);
        ImGui::SameLine();
        if (ImGui::Button(ui_text("Decline"), ImVec2(140, 34))) netplay_call_int(ops, ops->answer_match, 0);
        ImGui::TextColored(vec(theme.text_dim), "%s",
                           ui_text("Declining or letting this lapse puts you on a short queue cooldown."));
    }
    ImGui::EndPopup();
}

}  // namespace

// Meant to run every frame, offer or not, because draw_match_found also does the closing. The null
// check here is what lets both helpers use ops without testing it.
void draw_automatch_modals(LauncherModel* model, const LauncherTheme& theme) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    draw_queue_picker(model, theme, ops);
    draw_match_found(model, theme, ops);
}

}  // namespace corvantel
