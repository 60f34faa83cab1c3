/*
 * Forwards the PPU's calls to the high-resolution frame and stops exceptions from the calls that
 * go through guarded. A caught failure is counted, its frame is marked not ready, and the first
 * message is kept in state shared by all frames. end_frame then withholds the picture, reports the
 * failure and clears that state for the next one. Changing the internal resolution builds a new
 * frame outside this protection.
 */
#include "gba/ppu/hires/hd_ops.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "gba/ppu/hires/hd_frame.h"

namespace gba {

namespace hd_ops {

namespace {

std::string g_first_failure;
std::uint64_t g_failures = 0;

// A failed call returns a value-initialized result: false for the bool operations, nothing for the
// void ones.
template <class Fn>
auto guarded(GbaHighResolutionFrame& frame, Fn&& fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::exception& e) {
        if (g_failures++ == 0) g_first_failure = e.what();
    } catch (...) {
        if (g_failures++ == 0) g_first_failure = "unknown error";
    }
    frame.frame_ready = 0;
    return decltype(fn())();
}

}  // namespace

std::uint64_t caught_failures() { return g_failures; }

void destroy(GbaHighResolutionFrame* frame) { delete frame; }

void reset(GbaHighResolutionFrame& f) {
    guarded(f, [&] { f.reset(); });
}

void set_presentation_size(GbaHighResolutionFrame& f, std::uint32_t width, std::uint32_t height) {
    guarded(f, [&] { f.set_presentation_size(width, height); });
}

void begin_frame(GbaHighResolutionFrame& f) {
    guarded(f, [&] { f.begin_frame(); });
}

bool capture_line(GbaHighResolutionFrame& f, std::uint32_t line, std::int32_t left, std::int32_t top,
                  std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                  const std::uint8_t* palette, PpuHdLineHint hint, bool filter) {
    return guarded(f, [&] { return f.capture_line(line, left, top, dispcnt, io, vram, palette, hint, filter); });
}

void store_native_row(GbaHighResolutionFrame& f, std::uint32_t row, const std::uint8_t* rgb, std::uint32_t width) {
    guarded(f, [&] {
        // The frame's store_native_row reads f.width * 3 bytes from rgb, so a narrower row must be
        // turned away before the call.
        if (width != f.width) throw std::invalid_argument("native row width differs from the frame");
        f.store_native_row(row, rgb);
    });
}

bool deferred_raster(const GbaHighResolutionFrame& f) { return f.deferred != 0; }

std::uint8_t* native_scratch(GbaHighResolutionFrame& f) { return f.native.empty() ? nullptr : f.native.data(); }

bool rebuild_native_line(GbaHighResolutionFrame& f, std::uint8_t* row, std::uint32_t, std::uint16_t dispcnt) {
    return guarded(f, [&] { return f.rebuild_native_line(row, dispcnt); });
}

void end_frame(GbaHighResolutionFrame& f) {
    guarded(f, [&] { f.end_frame(); });
    // Overrides the frame's own verdict: its rows can all be present even though some call failed
    // in between.
    if (g_failures != 0) {
        f.frame_ready = 0;
        std::fprintf(stderr,
                     "[corvantel:runtime] high-resolution frame failed (%s, %llu times); showing the console "
                     "picture\n",
                     g_first_failure.c_str(), static_cast<unsigned long long>(g_failures));
        g_failures = 0;
        g_first_failure.clear();
    }
}

void record_candidate(GbaHighResolutionFrame& f, std::uint32_t column, const LayerPixel& pixel) {
    f.record_candidate(column, pixel);
}

void commit_line(GbaHighResolutionFrame& f) {
    guarded(f, [&] { f.commit_line(); });
}

}  // namespace hd_ops

// Exceptions reach the caller here. The old frame is replaced only once the new one is complete,
// so a failed allocation leaves it in place.
void GbaPpu::set_internal_resolution(std::uint32_t n, PpuHdLineHint predicate) {
    if (n < 1 || n > 64) throw std::invalid_argument("internal resolution must be from 1 through 64");
    hd_line_hint = predicate;
    if (hd_frame && hd_frame->scale == n) return;
    if (n == 1) {
        hd_frame.reset();
        return;
    }
    auto frame = std::unique_ptr<GbaHighResolutionFrame, HighResolutionFrameDelete>(new GbaHighResolutionFrame(n));
    // Set before the size, so a deferred frame never allocates the two full-size images.
    frame->set_deferred_raster(hd_deferred);
    frame->set_presentation_size(row_width(), frame_height());
    hd_frame = std::move(frame);
}

}  // namespace gba
