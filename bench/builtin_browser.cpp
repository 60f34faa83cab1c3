// The launcher's built-in file browser in a folder of 10,000 files: the CPU
// time of one frame (ImGui new frame, the browser in its modal, render) on
// an ordinary frame, on the frames that read the folder (the first ones, or
// after a change on disk; a read spreads over several frames) and over two
// seconds of frames in which the folder's time is looked at. Headless
// ImGui, no GPU: what the browser itself costs. The budget is 16 ms a frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/imgui_driver.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main() {
    using namespace corvantel;
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / ("quenlo_browser_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    for (int i = 0; i < 10000; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "Game %05d (Europe).gba", i);
        std::FILE* f = std::fopen((folder / name).c_str(), "w");
        if (f) std::fclose(f);
    }
    for (int i = 0; i < 200; ++i) fs::create_directory(folder / ("folder " + std::to_string(i)));

    LauncherTheme theme = launcher_theme_make(ThemeSet::kGba);
    launcher_set_active_theme(&theme);
    auto model = std::make_unique<LauncherModel>();
    quenlo_test::ImGuiDriver ui;
    ui.capture_text(false);
    ui.set_body([&] { draw_frame_dialogs(model.get(), theme); });

    LauncherPickerRequest request;
    request.patterns = {"*.gba"};
    request.default_path = folder.string();
    open_builtin_picker(model.get(), request);
    ui.frames(3);

    for (int i = 0; i < 1000 && builtin_picker_listing_reading(); ++i) ui.frame();
    std::vector<double> plain;
    std::vector<double> reread;
    std::vector<double> whole_read;
    std::size_t read_frames = 0;
    for (int round = 0; round < 200; ++round) {
        // Scroll through the list so different rows are drawn.
        ImGui::GetIO().MouseWheel = -1.0f;
        if (round % 20 != 0) {
            const Clock::time_point start = Clock::now();
            ui.frame();
            plain.push_back(ms_since(start));
            continue;
        }
        // A new opening: every frame until the read is done.
        builtin_picker_forget_listing();
        double total = 0;
        read_frames = 0;
        do {
            const Clock::time_point start = Clock::now();
            ui.frame();
            const double ms = ms_since(start);
            reread.push_back(ms);
            total += ms;
            ++read_frames;
        } while (builtin_picker_listing_reading() && read_frames < 1000);
        whole_read.push_back(total);
    }
    // Two seconds of frames: the once-a-second look at the folder's time.
    double worst_checked = 0;
    const std::uint64_t reads = builtin_picker_listing_reads();
    for (const Clock::time_point end = Clock::now() + std::chrono::seconds(2); Clock::now() < end;) {
        const Clock::time_point start = Clock::now();
        ui.frame();
        worst_checked = std::max(worst_checked, ms_since(start));
    }
    std::sort(plain.begin(), plain.end());
    std::sort(reread.begin(), reread.end());
    std::sort(whole_read.begin(), whole_read.end());
    std::printf(
        "builtin browser, %zu entries: frame %.3f ms median, %.3f ms worst; over 2 s of frames %.3f ms worst "
        "(%llu re-reads); a frame that reads the folder %.2f ms median, %.2f ms worst, the whole read %zu frames, "
        "%.2f ms median (budget 16 ms a frame)\n",
        builtin_picker_listing().size(), plain[plain.size() / 2], plain.back(), worst_checked,
        static_cast<unsigned long long>(builtin_picker_listing_reads() - reads), reread[reread.size() / 2],
        reread.back(), read_frames, whole_read[whole_read.size() / 2]);
    finish_builtin_picker(nullptr);
    launcher_set_active_theme(nullptr);
    fs::remove_all(folder);
    return worst_checked < 16.0 && reread[reread.size() / 2] < 16.0 ? 0 : 1;
}
