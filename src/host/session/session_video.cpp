#include "host/session/session_video.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "games/view_geometry.h"
#include "games/widescreen/ws_probe.h"
#include "gba/ppu/hires/hd_frame.h"
#include "platform/log/messages.h"

namespace corvantel {

using quenlo::log::Module;

int set_up_internal_resolution(Session& s) {
    const std::int32_t n = s.config.internal_resolution;
    if (n > 1 && !s.options.hd_line_hint) {
        if (s.config.internal_resolution_set || !s.config.internal_resolution_from_mod) {
            std::fputs("This game has not enabled higher internal resolution.\n", stderr);
            return s.fail(nullptr);
        }
        quenlo::log::message(Module::corvantel_runtime,
                             "internal resolution %d asked by a mod refused: this game has no high-resolution "
                             "line hint; running at 1\n",
                             static_cast<int>(n));
        s.config.internal_resolution = 1;
    }
    s.ppu->set_internal_resolution(static_cast<std::uint32_t>(s.config.internal_resolution), s.options.hd_line_hint);
    return 0;
}

void publish_view_geometry(const Session& s) {
    const auto left = static_cast<std::uint32_t>(s.ppu->margin_left);
    const auto right = static_cast<std::uint32_t>(s.ppu->margin_right);
    g_view_margin_left = left;
    g_view_margin_right = right;
    g_view_margin_max = std::max(left, right);
    g_view_width = 240 + left + right;
    g_view_extended = (left | right) != 0;
}

void arm_widescreen_instruments(const Session&) {
    ws::arm_widescreen_probe();
    const char* wip = std::getenv("CORVANTEL_WS_WIP");
    if (wip && *wip && *wip != '0') ws::arm_widescreen_sidecar();
}

void write_widescreen_reports(const Session&) {
    const auto extra = static_cast<std::int32_t>(g_view_margin_max);
    const char* probe = std::getenv("CORVANTEL_WS_PROBE_DUMP");
    if (ws::widescreen_probe_armed() && probe && *probe) ws::write_widescreen_provenance_report(probe, extra);
    const char* sidecar = std::getenv("CORVANTEL_WS_SC_DUMP");
    if (ws::widescreen_sidecar_armed() && sidecar && *sidecar) ws::write_widescreen_sidecar_report(sidecar, extra);
}

void print_hd_statistics(const Session& s) {
    const gba::GbaHighResolutionFrame* hd = s.ppu ? s.ppu->hd_frame.get() : nullptr;
    if (!hd) return;
    const bool gpu = hd->deferred != 0;
    const std::uint32_t w = gpu ? hd->width * hd->scale : hd->width, h = gpu ? hd->height * hd->scale : hd->height;
    std::printf(
        "presentation scale=%u effective=%ux%u complete_frames=%llu affine_lines=%llu samples=%llu "
        "hd_presented=%llu\n",
        hd->scale, w, h, static_cast<unsigned long long>(hd->complete_frames),
        static_cast<unsigned long long>(hd->affine_lines), static_cast<unsigned long long>(hd->samples),
        0ull);  // the window does not present the high-resolution picture yet
    std::printf("presentation_jobs deferred=%u deferred_rows=%llu rasterizations=%llu native_rebuilds=%llu\n",
                unsigned{hd->deferred}, static_cast<unsigned long long>(hd->deferred_rows),
                static_cast<unsigned long long>(hd->rasterizations),
                static_cast<unsigned long long>(hd->native_rebuilds));
    std::fflush(stdout);
}

}  // namespace corvantel
