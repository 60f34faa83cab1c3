// CPU time of one lobby-room frame (ImGui new frame, the room with its seat
// tables, the action bar, render) at 1100x880 with the real fonts, no GPU:
// 8 seats, 4 spectators and 500 chat lines in the service. Target: under
// 10 ms a frame.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "launcher/profiles/launcher_model_init.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/lobby_room.h"
#include "launcher_bench_ui.h"

namespace {

using namespace corvantel;

// Backing data for the netplay callbacks below, which reach it through `ops.user`. It is filled
// before the first frame and not changed afterwards, so each frame reads the same room.
struct Room {
    std::vector<NetplayMember> members;
    std::vector<std::string> chat;
};

// Erases a callback's signature so that it fits the common slot type. The compiler no longer
// checks the parameters, so each lambda must match the signature its slot is called with. The
// unary + at the call sites turns a captureless lambda into a plain function pointer, which this
// cast needs.
template <typename Fn>
LauncherNetplaySlot slot(Fn fn) {
    return reinterpret_cast<LauncherNetplaySlot>(fn);
}

Room& room(void* user) { return *static_cast<Room*>(user); }

}  // namespace

int main() {
    const LauncherTheme theme = launcher_theme_for("gba");
    bench::start_launcher_ui(theme);
    ImGuiIO& io = ImGui::GetIO();

    Room r;
    // Indices 0 to 7 take the seats and 8 to 11 the spectator slots, so a member's slot equals its
    // index. These numbers must agree with what `seat_count`, `first_spectator_slot` and
    // `spectator_slot_count` return below.
    for (int i = 0; i < 12; ++i) {
        NetplayMember m;
        std::memset(&m, 0, sizeof m);
        const bool watching = i >= 8;
        m.slot = watching ? 8 + (i - 8) : i;
        m.is_spectator = watching ? 1 : 0;
        std::snprintf(m.name, sizeof m.name, "Player %d", i + 1);
        std::strcpy(m.country, "DE");
        m.is_host = i == 0 ? 1 : 0;
        m.is_local = i == 0 ? 1 : 0;
        m.ready = 1;
        m.ping_ms = 20 + 7 * i;
        m.mods_reported = 1;
        // True for indices 0, 3, 6 and 9, so both seated players and a spectator report missing
        // files.
        m.missing_files = i % 3 == 0 ? 1 : 0;
        std::strcpy(m.file_requests, "pack/intro;pack/voices");
        r.members.push_back(m);
    }
    for (int i = 0; i < 500; ++i) r.chat.push_back("line " + std::to_string(i) + " of the room chat");

    LauncherNetplayOps ops{};
    ops.user = &r;
    ops.poll = slot(+[](void*) {});
    ops.in_lobby = slot(+[](void*) -> std::int32_t { return 1; });
    ops.is_host = slot(+[](void*) -> std::int32_t { return 1; });
    ops.member_count = slot(+[](void* u) -> std::int32_t { return static_cast<std::int32_t>(room(u).members.size()); });
    // An index out of range returns 0 and leaves `*out` untouched; otherwise the whole record is
    // copied out.
    ops.member_info = slot(+[](void* u, std::int32_t i, NetplayMember* out) -> std::int32_t {
        if (i < 0 || i >= static_cast<std::int32_t>(room(u).members.size())) return 0;
        *out = room(u).members[static_cast<std::size_t>(i)];
        return 1;
    });
    ops.move_member = slot(+[](void*, std::int32_t, std::int32_t) -> std::int32_t { return 0; });
    ops.kick_member = slot(+[](void*, std::int32_t) {});
    ops.seat_count = slot(+[](void*) -> std::int32_t { return 8; });
    ops.has_spectator_table = slot(+[](void*) -> std::int32_t { return 1; });
    ops.spectator_slot_count = slot(+[](void*) -> std::int32_t { return 4; });
    ops.first_spectator_slot = slot(+[](void*, std::int32_t) -> std::int32_t { return 8; });
    ops.request_swap = slot(+[](void*, std::int32_t) -> std::int32_t { return 0; });
    ops.swap_state = slot(+[](void*) -> std::int32_t { return 0; });
    ops.lobby_chat_count =
        slot(+[](void* u) -> std::int32_t { return static_cast<std::int32_t>(room(u).chat.size()); });
    ops.lobby_chat_line = slot(+[](void* u, std::int32_t i, NetplayChatLine* out) -> std::int32_t {
        if (i < 0 || i >= static_cast<std::int32_t>(room(u).chat.size())) return 0;
        std::snprintf(out->sender, sizeof out->sender, "Player %d", i % 12 + 1);
        std::snprintf(out->text, sizeof out->text, "%s", room(u).chat[static_cast<std::size_t>(i)].c_str());
        out->serial = i + 1;
        return 1;
    });
    ops.lobby_chat_send = slot(+[](void*, const char*) -> std::int32_t { return 0; });

    LauncherLaunchConfig config{};
    config.title = "Orrivane";
    config.platform_code = "gba";
    config.console_name = "GAME BOY ADVANCE";
    config.media_noun = "ROM";
    config.player_limit = 1;
    config.netplay_offered = 1;
    // The config points at `ops`, which points at `r`. Both are locals of main declared before the
    // model, so they outlive it.
    config.netplay_ops = &ops;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &config, nullptr);
    model->view = kLauncherViewLobby;
    model->lan_lobby = 1;
    lobby_room_state().rom_prompt_dismissed = true;

    // Moves the mouse each frame, x over 100 to 899 and y over 150 to 649, so the hover position
    // varies. The next-window position and size apply to one Begin only and are set again every
    // time.
    auto frame = [&](int i) {
        io.MousePos = ImVec2(static_cast<float>(100 + i % 800), static_cast<float>(150 + i % 500));
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoDecoration);
        draw_lobby_room(model.get(), theme);
        draw_lobby_action_bar(model.get(), theme, 20, 800, 1060);
        ImGui::End();
        ImGui::Render();
    };
    constexpr int kWarm = 60;
    constexpr int kFrames = 1000;
    // Untimed frames first, so that one-time work such as window creation and buffer growth stays
    // out of the average.
    for (int i = 0; i < kWarm; ++i) frame(i);
    const std::clock_t start = std::clock();
    for (int i = 0; i < kFrames; ++i) frame(i);
    // The draw data stays valid until the next NewFrame, so this is the vertex count of the last
    // timed frame.
    const int vertices = ImGui::GetDrawData() != nullptr ? ImGui::GetDrawData()->TotalVtxCount : 0;
    // Clock ticks to milliseconds per frame: 4 CPU seconds over 1000 frames give 4 ms.
    const double ms = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / kFrames;
    std::printf(
        "launcher lobby room frame at 1100x880 (8 seats, 4 spectators, 500 chat lines): %.3f ms CPU per frame "
        "(%d frames, %d vertices a frame; target < 10 ms)\n",
        ms, kFrames, vertices);
    ImGui::DestroyContext();
    return 0;
}
