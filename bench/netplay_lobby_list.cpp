// CPU time of one frame of the netplay lobby list at 1100x880 with 500
// lobbies, 200 players online and a server chat of 200 lines, answered by
// a stand-in service: ImGui's new frame, the page, render. Target: under
// 10 ms a frame.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "launcher/records/launcher_records.h"
#include "launcher/records/netplay_ops.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/netplay_screens.h"

namespace {

using namespace corvantel;

// These are globals because the service callbacks below are plain functions and cannot capture
// locals. They are filled before the first frame and not changed afterwards.
std::vector<NetplayLobby> g_lobbies;
std::vector<NetplayOnlinePlayer> g_players;
std::vector<NetplayChatLine> g_chat;

// Erases a callback's type so that functions with different parameters fit the same slot type. The
// compiler no longer checks the signature, so each callback must have exactly the one its caller
// casts back to. Callers put + before the lambda to turn it into a function pointer, which
// reinterpret_cast needs.
template <typename F>
LauncherNetplaySlot slot(F f) {
    return reinterpret_cast<LauncherNetplaySlot>(f);
}

}  // namespace

int main() {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from loading or saving window state between runs.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // Builds the font atlas that NewFrame needs; there is no render backend here to do it.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const LauncherTheme theme = launcher_theme_for("gba");
    launcher_theme_apply_style(theme, &ImGui::GetStyle());
    launcher_set_active_theme(&theme);

    for (int i = 0; i < 500; ++i) {
        NetplayLobby l{};
        std::snprintf(l.id, sizeof l.id, "lobby-%d", i);
        std::snprintf(l.name, sizeof l.name, "Lobby number %d of the evening", i);
        // Gives a mix of rows: players run from 1 to 4, so every fourth lobby is full, and every
        // third is locked. Lobby 7 gets a ping of -1, while lobby 95 gets 20 + 95 % 90 = 25.
        l.players = static_cast<std::uint32_t>(1 + i % 4);
        l.max_players = 4;
        l.locked = i % 3 == 0;
        l.ping_ms = i % 7 == 0 ? -1 : 20 + i % 90;
        std::memcpy(l.country, "US", 2);
        g_lobbies.push_back(l);
    }
    for (int i = 0; i < 200; ++i) {
        NetplayOnlinePlayer p{};
        std::snprintf(p.name, sizeof p.name, "Player %d", i);
        std::snprintf(p.account_id, sizeof p.account_id, "acct-%d", i);
        p.in_lobby = i % 2;
        // Player 0 is the local user, matching the player_name put in the settings below.
        p.is_self = i == 0;
        g_players.push_back(p);
    }
    for (int i = 0; i < 200; ++i) {
        NetplayChatLine c{};
        // Fifty senders write four lines each, with the same names and account ids as the first
        // fifty online players.
        std::snprintf(c.sender, sizeof c.sender, "Player %d", i % 50);
        std::snprintf(c.account_id, sizeof c.account_id, "acct-%d", i % 50);
        std::snprintf(c.text, sizeof c.text, "line %d of the server chat, long enough to wrap once or twice", i);
        c.serial = i;
        g_chat.push_back(c);
    }
    // Value-initialised, so any slot not assigned below stays zero.
    LauncherNetplayOps ops{};
    ops.is_connected = slot(+[](void*) -> std::int32_t { return 1; });
    // Polling and refreshing do nothing because the lists are already complete, so the timing
    // covers the page and not a service.
    ops.poll = slot(+[](void*) {});
    ops.request_lobbies = slot(+[](void*) {});
    ops.lobby_count = slot(+[](void*) -> std::int32_t { return static_cast<std::int32_t>(g_lobbies.size()); });
    // The lookup callbacks share one rule: an index outside the list returns 0 and leaves out
    // untouched, while a valid one copies the record and returns 1.
    ops.lobby_info = slot(+[](void*, std::int32_t i, NetplayLobby* out) -> std::int32_t {
        if (i < 0 || i >= static_cast<std::int32_t>(g_lobbies.size())) return 0;
        *out = g_lobbies[static_cast<std::size_t>(i)];
        return 1;
    });
    ops.online_player_count = slot(+[](void*) -> std::int32_t { return static_cast<std::int32_t>(g_players.size()); });
    ops.online_player = slot(+[](void*, std::int32_t i, NetplayOnlinePlayer* out) -> std::int32_t {
        if (i < 0 || i >= static_cast<std::int32_t>(g_players.size())) return 0;
        *out = g_players[static_cast<std::size_t>(i)];
        return 1;
    });
    ops.server_chat_send = slot(+[](void*, const char*) -> std::int32_t { return 0; });
    ops.server_chat_count = slot(+[](void*) -> std::int32_t { return static_cast<std::int32_t>(g_chat.size()); });
    ops.server_chat_line = slot(+[](void*, std::int32_t i, NetplayChatLine* out) -> std::int32_t {
        if (i < 0 || i >= static_cast<std::int32_t>(g_chat.size())) return 0;
        *out = g_chat[static_cast<std::size_t>(i)];
        return 1;
    });

    auto model = std::make_unique<LauncherModel>();
    model->netplay_enabled = 1;
    // The model borrows ops, which is declared before it and therefore outlives it.
    model->netplay_ops = &ops;
    model->netplay_mode = 2;
    model->online_started = 1;
    // -1 selects no lobby, since 0 is a valid index.
    model->selected_lobby = -1;
    std::snprintf(model->settings.player_name, sizeof model->settings.player_name, "Player 0");
    auto frame = [&](int i) {
        // Moves the pointer every frame, x in 100..899 and y in 100..699, so hovering falls on
        // different rows and panels.
        io.MousePos = ImVec2(static_cast<float>(100 + i % 800), static_cast<float>(100 + i % 600));
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_lobby_list(model.get(), theme);
        ImGui::End();
        ImGui::Render();
    };
    // Thirty frames run before the clock starts, so first-use costs stay out of the average.
    for (int i = 0; i < 30; ++i) frame(i);
    constexpr int kFrames = 600;
    const std::clock_t start = std::clock();
    for (int i = 0; i < kFrames; ++i) frame(i);
    // Processor time, not elapsed time, divided over the 600 frames: 3 s of CPU would print as 5
    // ms.
    const double ms = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / kFrames;
    std::printf(
        "netplay lobby list, 500 lobbies, 200 players online, 200 chat lines at 1100x880: %.3f ms CPU per "
        "frame (%d frames; target < 10 ms)\n",
        ms, kFrames);
    // The active theme points at a local of main, so it is cleared before that local goes away.
    launcher_set_active_theme(nullptr);
    ImGui::DestroyContext();
    return 0;
}
