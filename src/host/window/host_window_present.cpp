// Frame presentation: upload through the colour table, layout, scaling,
// the ImGui frame, present, cadence recording and the FPS title.
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "host/menu/settings_menu.h"
#include "host/menu/settings_menu_imgui.h"
#include "host/touch/touch_input.h"
#include "host/window/host_window_detail.h"
#include "host/window/overlay_draw_detail.h"
#include "host/window/present_layout.h"
#include "platform/env/env_switch.h"
#include "platform/log/messages.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

// These three values form the clear colour that present lays down before the picture is copied, so
// they show wherever the image rectangle leaves the output uncovered.
constexpr std::uint8_t kBarRed = 7;
constexpr std::uint8_t kBarGreen = 11;
constexpr std::uint8_t kBarBlue = 20;
// Serves both as the interval between summaries and as the largest number of recent records one
// summary reads.
constexpr std::uint64_t kCadenceSummaryEvery = 360;

// Serves 32-bit uploads of a window without a colour table.
const LcdColorLut& raw_colour_table() {
    // Built on the first call and kept in a function static that is never deleted, so the returned
    // reference stays valid for the rest of the process.
    static const LcdColorLut* const table = [] {
        auto* lut = new LcdColorLut;
        LcdColorLut::build(lut, LcdLutConfig{}, 0);
        return lut;
    }();
    return *table;
}

SDL_ScaleMode scale_mode_of(const HostWindow::Impl& m) {
    return m.video.linear_filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
}

// The sizes are zeroed together with the pointer, so the next sharp_copy sees a mismatch and
// builds a new target. Calling it without a target is harmless.
void destroy_sharp_target(HostWindow::Impl& m) {
    if (m.video.sharp_target) SDL_DestroyTexture(m.video.sharp_target);
    m.video.sharp_target = nullptr;
    m.video.sharp_target_width = 0;
    m.video.sharp_target_height = 0;
}

// The floor of 1 keeps a long, thin size from reaching zero: 5 becomes 2, then 1, and stays 1
// while the other side goes on shrinking.
std::int32_t halve(std::int32_t v) { return std::max(1, v / 2); }

// Fits the texture to a new internal frame size, halving below the
// renderer's limits and again while creation fails.
void resize_upload_texture(HostWindow::Impl& m, std::int32_t internal_w, std::int32_t internal_h, int& tex_w,
                           int& tex_h) {
    SDL_RendererInfo info{};
    const bool known = SDL_GetRendererInfo(m.video.renderer, &info) == 0;
    // A limit of 0 stands for an unknown maximum and switches off the check on that axis.
    const int max_w = known ? info.max_texture_width : 0;
    const int max_h = known ? info.max_texture_height : 0;
    std::int32_t upload_w = internal_w;
    std::int32_t upload_h = internal_h;
    // Both sides are halved together even when one is over its limit, which roughly keeps the
    // aspect. With a limit of 4096, 5000x100 becomes 2500x50.
    while ((max_w > 0 && upload_w > max_w) || (max_h > 0 && upload_h > max_h)) {
        upload_w = halve(upload_w);
        upload_h = halve(upload_h);
    }
    // The loop does not run when the current texture already has the wanted size. After failed
    // creations the halved size may also come to match the current texture, which is then kept.
    while (upload_w != tex_w || upload_h != tex_h) {
        SDL_Texture* texture =
            SDL_CreateTexture(m.video.renderer, m.video.upload_format, SDL_TEXTUREACCESS_STREAMING, upload_w, upload_h);
        if (texture) {
            SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
            SDL_SetTextureScaleMode(texture, scale_mode_of(m));
            // The old texture is released once its replacement exists, so a failed creation leaves
            // the window with a texture it can still draw.
            if (m.video.frame_texture) SDL_DestroyTexture(m.video.frame_texture);
            destroy_sharp_target(m);
            m.video.frame_texture = texture;
            tex_w = upload_w;
            tex_h = upload_h;
            break;
        }
        // Nothing smaller is left to try at 1x1, so the failure leaves present as an exception.
        if (upload_w == 1 && upload_h == 1) throw std::runtime_error("cannot allocate presentation texture");
        upload_w = halve(upload_w);
        upload_h = halve(upload_h);
    }
    // Records the requested size, not the size the texture ended up with. present compares the
    // next frame with these fields, so a 5000-wide frame held in a 2500-wide texture does not
    // start a new resize on every frame.
    m.video.surface_width = internal_w;
    m.video.surface_height = internal_h;
    quenlo::log::message(Module::plain, "host_window: render surface logical=%dx%d internal=%ux%u upload=%dx%d\n",
                         m.video.source_width, m.video.source_height, static_cast<unsigned>(internal_w),
                         static_cast<unsigned>(internal_h), upload_w, upload_h);
}

// Nearest reduction of the frame to the texture size.
const std::uint8_t* downsample(HostWindow::Impl& m, const std::uint8_t* pixels, std::int32_t internal_w,
                               std::int32_t internal_h, int tex_w, int tex_h) {
    // The buffer belongs to the window and is reused, so the returned pointer holds until the next
    // call that resizes it. Three bytes are stored per pixel without row padding.
    m.video.downsampled_pixels.resize(static_cast<std::size_t>(tex_w) * static_cast<std::size_t>(tex_h) * 3);
    std::uint8_t* out = m.video.downsampled_pixels.data();
    for (int i = 0; i < tex_h; ++i) {
        // Multiplying before dividing, in 64 bits, spreads the picked rows evenly without
        // overflow. With 320 rows reduced to 160, output row 159 reads source row 318, so the
        // index stays below internal_h.
        const std::int64_t row = std::int64_t{i} * internal_h / tex_h;
        const std::uint8_t* src_row = pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(internal_w) * 3;
        for (int j = 0; j < tex_w; ++j) {
            const std::int64_t col = std::int64_t{j} * internal_w / tex_w;
            std::memcpy(out, src_row + col * 3, 3);
            out += 3;
        }
    }
    return m.video.downsampled_pixels.data();
}

// Sends a tightly packed RGB frame to frame_texture, whose size must already be w by h. The colour
// table is applied here on the CPU, either as an RGB24 pass or while packing to 32 bits, so the
// frame passed in must not have been through it.
void upload(HostWindow::Impl& m, const std::uint8_t* frame, int w, int h) {
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (m.video.upload_format == SDL_PIXELFORMAT_RGB24) {
        const std::uint8_t* source = frame;
        // The RGB24 pass needs a table with packed order 0 and its RGB data present. Otherwise the
        // frame is uploaded with its colours unchanged.
        if (m.video.lcd_lut && m.video.lcd_lut->packed_order() == 0 && m.video.lcd_lut->rgb_table()) {
            m.video.lut_pixels.resize(count * 3);
            lcd_apply_lut_rgb24(m.video.lcd_lut.get(), frame, m.video.lut_pixels.data(), w, h);
            source = m.video.lut_pixels.data();
        }
        SDL_UpdateTexture(m.video.frame_texture, nullptr, source, w * 3);
        return;
    }
    m.video.packed_pixels.resize(count);
    // Packing goes through a table in either case, so a window without one borrows the shared raw
    // table instead of needing a second packing routine.
    const LcdColorLut* lut = m.video.lcd_lut ? m.video.lcd_lut.get() : &raw_colour_table();
    LcdColorLut::pack_frame(lut, frame, m.video.packed_pixels.data(), w, h,
                            m.video.upload_format == SDL_PIXELFORMAT_ABGR8888);
    SDL_UpdateTexture(m.video.frame_texture, nullptr, m.video.packed_pixels.data(), w * 4);
}

// Falls back to the window size when the renderer cannot report its output, so the layout still
// has dimensions to work with.
void output_size(const HostWindow::Impl& m, int& w, int& h) {
    if (SDL_GetRendererOutputSize(m.video.renderer, &w, &h) != 0) SDL_GetWindowSize(m.video.window, &w, &h);
}

// Picks the layout rule from the window state. resize_driven wins over non_native and measures the
// window itself, while the other two modes measure the renderer output.
PresentLayout layout_of(const HostWindow::Impl& m) {
    int w = 0;
    int h = 0;
    LayoutMode mode = LayoutMode::native;
    if (m.video.resize_driven) {
        mode = LayoutMode::resize_driven;
        SDL_GetWindowSize(m.video.window, &w, &h);
    } else {
        if (m.video.non_native) mode = LayoutMode::fixed_view;
        output_size(m, w, h);
    }
    return compute_present_layout(mode, w, h, m.video.source_width, m.video.source_height);
}

// Stores the new layout in the window state and logs it when the rectangle or drawable changed. It
// has to run before hand_touch_layout and copy_image, because both read the stored fields and not
// the PresentLayout.
void report_layout_change(HostWindow::Impl& m, const PresentLayout& l) {
    const bool same = l.drawable_w == m.video.drawable_w && l.drawable_h == m.video.drawable_h &&
                      l.image_x == m.video.image_x && l.image_y == m.video.image_y && l.image_w == m.video.image_w &&
                      l.image_h == m.video.image_h;
    // The scale takes no part in the comparison, so it is stored before the early return.
    m.video.image_scale = l.image_scale;
    if (same) return;
    int out_w = 0;
    int out_h = 0;
    output_size(m, out_w, out_h);
    int win_w = 0;
    int win_h = 0;
    SDL_GetWindowSize(m.video.window, &win_w, &win_h);
    SDL_Rect viewport{};
    SDL_RenderGetViewport(m.video.renderer, &viewport);
    quenlo::log::message(Module::plain,
                         "host_window: presentation drawable=%dx%d output=%dx%d window=%dx%d viewport=%d,%d %dx%d "
                         "logical=%dx%d layout=%d,%d %dx%d\n",
                         l.drawable_w, l.drawable_h, out_w, out_h, win_w, win_h, viewport.x, viewport.y, viewport.w,
                         viewport.h, m.video.source_width, m.video.source_height, l.image_x, l.image_y, l.image_w,
                         l.image_h);
    m.video.drawable_w = l.drawable_w;
    m.video.drawable_h = l.drawable_h;
    m.video.image_x = l.image_x;
    m.video.image_y = l.image_y;
    m.video.image_w = l.image_w;
    m.video.image_h = l.image_h;
    if (!m.pad.touch_controls) return;
    // Computed after the new rectangle has been stored, since it receives the whole window state.
    // The log gives select and start by their centres, hence the added half width and half height.
    const PadLayout pad = compute_pad_layout(m);
    quenlo::log::message(
        Module::plain,
        "host_window: pad insets=%d,%d,%d,%d dpad=%.0f,%.0f r=%.0f a=%.0f,%.0f b=%.0f,%.0f r=%.0f "
        "select=%.0f,%.0f start=%.0f,%.0f\n",
        m.video.safe_insets[0], m.video.safe_insets[1], m.video.safe_insets[2], m.video.safe_insets[3],
        static_cast<double>(pad.dpad_x), static_cast<double>(pad.dpad_y), static_cast<double>(pad.dpad_radius),
        static_cast<double>(pad.a_x), static_cast<double>(pad.a_y), static_cast<double>(pad.b_x),
        static_cast<double>(pad.b_y), static_cast<double>(pad.a_radius),
        static_cast<double>(pad.select.x + pad.select.w / 2), static_cast<double>(pad.select.y + pad.select.h / 2),
        static_cast<double>(pad.start.x + pad.start.w / 2), static_cast<double>(pad.start.y + pad.start.h / 2));
}

// The touch manager maps window pixels to view pixels with this.
void hand_touch_layout(const HostWindow::Impl& m) {
    // Without touch controls, game touch or mouse emulation the layout is not passed on, and
    // TouchInput keeps what it was last given.
    if (!m.pad.touch_controls && !m.pad.game_touch && !m.pad.mouse_emulation) return;
    TouchLayout t;
    t.drawable_w = m.video.drawable_w;
    t.drawable_h = m.video.drawable_h;
    t.layout_x = m.video.image_x;
    t.layout_y = m.video.image_y;
    t.layout_w = m.video.image_w;
    t.layout_h = m.video.image_h;
    t.scale = m.video.image_scale;
    t.view_w = m.video.source_width;
    t.view_h = m.video.source_height;
    // The two arrays are ordered differently: view_margins runs left, right, top, bottom, while
    // safe_insets below runs left, top, right, bottom. Copying one index pattern to the other
    // would swap sides.
    t.margin_left = static_cast<std::uint32_t>(m.video.view_margins[0]);
    t.margin_right = static_cast<std::uint32_t>(m.video.view_margins[1]);
    t.margin_top = static_cast<std::uint32_t>(m.video.view_margins[2]);
    t.margin_bottom = static_cast<std::uint32_t>(m.video.view_margins[3]);
    t.px_per_mm = m.pad.touch_px_per_mm;
    t.inset_left = m.video.safe_insets[0];
    t.inset_top = m.video.safe_insets[1];
    t.inset_right = m.video.safe_insets[2];
    t.inset_bottom = m.video.safe_insets[3];
    TouchInput::instance().set_layout(t);
}

// The integer pre-scale into a render target, then a linear fit; false
// when it does not apply or failed, so the caller copies directly.
bool sharp_copy(HostWindow::Impl& m, SDL_Texture* image, std::int32_t internal_w, std::int32_t internal_h,
                const SDL_Rect& dst) {
    if (!m.video.renderer) return false;
    // The largest whole factor that fits on both axes. For a 240x160 frame shown at 1000x667 it is
    // min(4, 4) = 4, giving a 960x640 target that the linear step then stretches slightly.
    const std::int32_t k = std::min(m.video.image_w / internal_w, m.video.image_h / internal_h);
    // At a factor of 1 or 0 there is no whole-number enlargement to do, so the caller makes its
    // plain copy.
    if (k <= 1) return false;
    const std::int32_t tw = internal_w * k;
    const std::int32_t th = internal_h * k;
    // The target is kept between frames and rebuilt when the frame size or the whole factor
    // changes.
    if (!m.video.sharp_target || m.video.sharp_target_width != tw || m.video.sharp_target_height != th) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(m.video.renderer, &info) == 0 &&
            ((info.max_texture_width > 0 && tw > info.max_texture_width) ||
             (info.max_texture_height > 0 && th > info.max_texture_height))) {
            // The flag holds the message to one line through a run of failing frames. A later
            // successful creation clears it, so a new failure is logged again.
            if (!m.video.sharp_fallback_logged)
                quenlo::log::message(Module::plain,
                                     "host_window: sharp scaler target %dx%d exceeds renderer limit %dx%d; using "
                                     "nearest fallback\n",
                                     tw, th, info.max_texture_width, info.max_texture_height);
            m.video.sharp_fallback_logged = 1;
            destroy_sharp_target(m);
            return false;
        }
        // The old target goes before the new one is created. If creation then fails, pointer and
        // sizes are all cleared and the next frame tries again.
        destroy_sharp_target(m);
        m.video.sharp_target =
            SDL_CreateTexture(m.video.renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, tw, th);
        if (!m.video.sharp_target) {
            if (!m.video.sharp_fallback_logged)
                quenlo::log::message(Module::plain,
                                     "host_window: sharp scaler target creation failed: %s; using nearest fallback\n",
                                     SDL_GetError());
            m.video.sharp_fallback_logged = 1;
            return false;
        }
        m.video.sharp_target_width = tw;
        m.video.sharp_target_height = th;
        m.video.sharp_fallback_logged = 0;
        SDL_SetTextureBlendMode(m.video.sharp_target, SDL_BLENDMODE_NONE);
        // The linear filter belongs to the target and so affects the second copy, from target to
        // window. The first copy uses the scale mode of the image texture.
        SDL_SetTextureScaleMode(m.video.sharp_target, SDL_ScaleModeLinear);
    }
    // The chain stops at the first failing call, which can leave the off-screen target bound.
    const bool ok = SDL_SetRenderTarget(m.video.renderer, m.video.sharp_target) == 0 &&
                    SDL_RenderCopy(m.video.renderer, image, nullptr, nullptr) == 0 &&
                    SDL_SetRenderTarget(m.video.renderer, nullptr) == 0 &&
                    SDL_RenderCopy(m.video.renderer, m.video.sharp_target, nullptr, &dst) == 0;
    if (!ok) {
        // Binding the window again comes first. Otherwise the fallback copy, and the drawing after
        // it, could land in the off-screen target.
        SDL_SetRenderTarget(m.video.renderer, nullptr);
        SDL_RenderCopy(m.video.renderer, image, nullptr, &dst);
    }
    // Also true after the fallback copy, because the picture has been drawn by then and the caller
    // must not draw it a second time.
    return true;
}

// Draws the picture by one of three routes: the full logical area for a native window, the sharp
// two-step copy, or a direct copy into the stored image rectangle.
void copy_image(HostWindow::Impl& m, SDL_Texture* image, std::int32_t internal_w, std::int32_t internal_h) {
    if (!m.video.non_native && !m.video.resize_driven) {
        // With no destination rectangle SDL fills the current viewport. set_source_size gives a
        // native window a 240x160 logical size, so SDL itself does the scaling and the bars.
        SDL_RenderCopy(m.video.renderer, image, nullptr, nullptr);
        return;
    }
    // The layout leaves the image empty when the drawable has no room for it, and then just the
    // cleared background is shown.
    if (m.video.image_w <= 0 || m.video.image_h <= 0) return;
    const SDL_Rect dst{m.video.image_x, m.video.image_y, m.video.image_w, m.video.image_h};
    // The sharp route is for frames at source size whose fit is not a whole multiple. When
    // image_scale is non-zero the direct copy already enlarges evenly.
    if (m.video.sharp_scaler && internal_w == m.video.source_width && internal_h == m.video.source_height &&
        m.video.image_scale == 0 && sharp_copy(m, image, internal_w, internal_h, dst))
        return;
    SDL_SetRenderTarget(m.video.renderer, nullptr);
    SDL_RenderCopy(m.video.renderer, image, nullptr, &dst);
}

// The open settings menu, drawn in software over the presented picture,
// for a window whose ImGui context did not start.
void draw_settings_menu(HostWindow::Impl& m) {
    int w = 0;
    int h = 0;
    if (SDL_GetRendererOutputSize(m.video.renderer, &w, &h) != 0 || w <= 0 || h <= 0) return;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    // The read must happen before the present call, while the finished picture is still in the
    // render target. The menu is then drawn into this copy and the whole copy goes back over the
    // output.
    if (SDL_RenderReadPixels(m.video.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4) != 0) return;
    settings_menu_draw_software(m.menu.settings_menu, pixels.data(), w, h, w * 4);
    SDL_Texture* texture =
        SDL_CreateTexture(m.video.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    if (texture == nullptr) return;
    // Blending is off so that the copied pixels replace the picture whatever alpha values the
    // read-back produced.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    if (SDL_UpdateTexture(texture, nullptr, pixels.data(), w * 4) == 0)
        SDL_RenderCopy(m.video.renderer, texture, nullptr, nullptr);
    // The texture lives for a single frame, so nothing has to follow later changes of the output
    // size.
    SDL_DestroyTexture(texture);
}

// The one ImGui frame of the session: the settings menu when it is open,
// else the overlays, the on-screen pad and the long-press rings.
void overlay_phase(HostWindow::Impl& m) {
    const bool menu_open = settings_menu_is_open(m.menu.settings_menu);
    const bool wanted =
        menu_open || m.video.overlay_hook || m.pad.touch_controls || m.pad.game_touch || m.pad.mouse_emulation;
    if (!wanted) return;
    int logical_w = 0;
    int logical_h = 0;
    // The logical size and viewport are saved, cleared while the overlays draw in real output
    // pixels, and put back at the end.
    SDL_RenderGetLogicalSize(m.video.renderer, &logical_w, &logical_h);
    SDL_Rect viewport{};
    SDL_RenderGetViewport(m.video.renderer, &viewport);
    SDL_RenderSetLogicalSize(m.video.renderer, 0, 0);
    SDL_RenderSetViewport(m.video.renderer, nullptr);
    const std::uint32_t now = touch_clock_ms();
    if (m.video.imgui_running) {
        // ImGui works on a global current context, so this window's context is selected before any
        // other ImGui call.
        ImGui::SetCurrentContext(m.video.imgui_context);
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        // The foreground list is drawn above ImGui windows. It has to be fetched between NewFrame
        // and Render, because it collects the commands of the current frame.
        const ImGuiOverlay overlay(m, ImGui::GetForegroundDrawList(), now);
        if (menu_open) settings_menu_draw_imgui(m.menu.settings_menu);
        else draw_host_overlays(m, overlay);
        ImGui::Render();
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        // The draw data is valid after Render and until the next NewFrame, so the dump takes its
        // note here. present writes it out after the picture has been shown.
        if (menu_open && m.video.menu_text_dump.enabled()) {
            const ImGuiIO& io = ImGui::GetIO();
            m.video.menu_text_dump.note(*ImGui::GetDrawData(), *io.Fonts, static_cast<int>(io.DisplaySize.x),
                                        static_cast<int>(io.DisplaySize.y));
        }
    } else if (menu_open) {
        draw_settings_menu(m);
    } else {
        const SdlOverlay overlay(m, m.video.renderer, now);
        draw_host_overlays(m, overlay);
    }
    // The logical size is restored before the viewport because setting it makes SDL recompute the
    // viewport, which would overwrite the saved one.
    if (logical_w > 0 && logical_h > 0) SDL_RenderSetLogicalSize(m.video.renderer, logical_w, logical_h);
    SDL_RenderSetViewport(m.video.renderer, &viewport);
    SDL_SetRenderDrawBlendMode(m.video.renderer, SDL_BLENDMODE_NONE);
}

// Converts counter ticks to microseconds, cutting off fractions: 166667 ticks at 10 MHz give
// 16666. An unset frequency yields 0, and values too large for 32 bits are held at the maximum
// instead of wrapping.
std::uint32_t micros(std::uint64_t ticks, std::uint64_t frequency) {
    if (frequency == 0) return 0;
    const std::uint64_t us = ticks * 1000000 / frequency;
    return us > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(us);
}

// Condenses the newest records into one log line. It reads the ring by present_count, so
// present_recorded must have stored its record and raised the count first.
void summarise_cadence(HostWindow::Impl& m) {
    const std::uint64_t n = std::min<std::uint64_t>(m.stats.present_count, kCadenceSummaryEvery);
    std::vector<std::uint32_t> blocks;
    std::vector<std::uint32_t> gaps;
    std::uint64_t gap_sum = 0;
    int fullscreen = 0;
    int buckets[6] = {};
    int unknown = 0;
    std::uint64_t previous_refresh = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Walks from oldest to newest. At a count of 720 with n at 360 the records are numbers 360
        // to 719, each wrapped into the ring.
        const PresentCadenceRecord& r = m.stats.cadence_ring[(m.stats.present_count - n + i) % kCadenceRingSize];
        blocks.push_back(r.block_us);
        // A gap of 0 marks a record without a measured gap, such as the first present. Leaving it
        // out keeps it from pulling down the median and raising the frame rate.
        if (r.gap_us != 0) {
            gaps.push_back(r.gap_us);
            gap_sum += r.gap_us;
        }
        fullscreen += r.fullscreen;
        if (r.dwm_refresh == 0) {
            ++unknown;
        } else if (previous_refresh != 0) {
            // Counts how many refreshes passed between two presents: going from 100 to 102 lands
            // in bucket 2. Differences of 5 or more share the last bucket, and so does a counter
            // that went backwards, as the unsigned subtraction wraps to a huge value.
            ++buckets[std::min<std::uint64_t>(r.dwm_refresh - previous_refresh, 5)];
        }
        // An unknown refresh is stored as 0 too, so the record following it gets no bucket instead
        // of a difference spanning the hole.
        previous_refresh = r.dwm_refresh;
    }
    // The rate is the mean over the measured gaps: four gaps of 20000 us sum to 80000 and give
    // 50.00. With no gaps it reads 0.
    const double fps = gap_sum ? static_cast<double>(gaps.size()) * 1000000.0 / static_cast<double>(gap_sum) : 0.0;
    const std::uint32_t block_max = blocks.empty() ? 0 : *std::max_element(blocks.begin(), blocks.end());
    // percentile_u32 reorders the vector it is given, which is fine here because the record order
    // is no longer needed.
    const std::uint32_t block_p50 = percentile_u32(blocks, 0.5);
    const std::uint32_t block_p95 = percentile_u32(blocks, 0.95);
    const std::uint32_t gap_p50 = percentile_u32(gaps, 0.5);
    // The compositor's refresh rate is a Windows query; it reads 0 here.
    const double dwm_hz = 0.0;
    quenlo::log::message(Module::plain,
                         "[present-cadence] n=%llu fps=%.2f block_us p50=%u p95=%u max=%u gap_us p50=%u "
                         "rdel{0:%d 1:%d 2:%d 3:%d 4:%d 5+:%d na:%d} dwm_hz=%.2f fs=%d/%d\n",
                         static_cast<unsigned long long>(m.stats.present_count), fps, block_p50, block_p95, block_max,
                         gap_p50, buckets[0], buckets[1], buckets[2], buckets[3], buckets[4], buckets[5], unknown,
                         dwm_hz, fullscreen, static_cast<int>(n));
}

// Presents and records two durations: block_us is the time spent inside the present call, gap_us
// the time from the previous start to this one. The ring must already be allocated, which
// start_cadence_recording does when it sets cadence_enabled.
void present_recorded(HostWindow::Impl& m) {
    const std::uint64_t t0 = SDL_GetPerformanceCounter();
    SDL_RenderPresent(m.video.renderer);
    const bool fullscreen = m.video.fullscreen_mode != 0;
    const std::uint64_t t1 = SDL_GetPerformanceCounter();
    PresentCadenceRecord r;
    r.start_counter = t0;
    r.block_us = micros(t1 - t0, m.stats.perf_frequency);
    r.gap_us = m.stats.last_present_start ? micros(t0 - m.stats.last_present_start, m.stats.perf_frequency) : 0;
    m.stats.last_present_start = t0;
    std::uint64_t refresh = 0;
    // A missing query or one that reports failure leaves 0, the value the summary and the CSV
    // treat as unknown.
    if (m.stats.dwm_timing_query && !m.stats.dwm_timing_query(&refresh)) refresh = 0;
    r.dwm_refresh = refresh;
    r.fullscreen = fullscreen;
    // The record goes into the slot of the old count and the count rises afterwards, so
    // present_count minus one is the newest record when the summary runs.
    m.stats.cadence_ring[m.stats.present_count % kCadenceRingSize] = r;
    ++m.stats.present_count;
    if (m.stats.present_count % kCadenceSummaryEvery == 0) summarise_cadence(m);
}

void update_fps_title(HostWindow::Impl& m) {
    ++m.stats.fps_frames;
    const std::uint32_t now = SDL_GetTicks();
    // A tick value of 0 means the measurement has not begun. The first call sets the start time
    // and leaves the title alone.
    if (m.stats.fps_last_ticks == 0) {
        m.stats.fps_last_ticks = now;
        return;
    }
    // Unsigned subtraction gives the right interval even when the millisecond counter wraps
    // between the two readings.
    const std::uint32_t elapsed = now - m.stats.fps_last_ticks;
    // The title changes at most once per 500 ms. Thirty frames in 500 ms read as 60.0 fps.
    if (elapsed <= 499) return;
    char title[192];
    std::snprintf(title, sizeof title, "%s \xE2\x80\x94 %.1f fps", m.video.base_title.c_str(),
                  static_cast<double>(m.stats.fps_frames) * 1000.0 / elapsed);
    sdl_set_window_title(m.video.window, title);
    m.stats.fps_last_ticks = now;
    m.stats.fps_frames = 0;
}

}  // namespace

// Maps an output position into source pixels through the image rectangle. With image_x 20, image_w
// 480 and source_width 240, x = 260 gives 120. A point on the bars returns false but still has its
// unclamped coordinates written; without a usable rectangle both are 0.
bool drawable_to_source(const VideoOutput& m, float x, float y, float& vx, float& vy) {
    vx = vy = 0.0f;
    if (m.image_w <= 0 || m.image_h <= 0 || m.source_width <= 0 || m.source_height <= 0) return false;
    vx = (x - static_cast<float>(m.image_x)) * static_cast<float>(m.source_width) / static_cast<float>(m.image_w);
    vy = (y - static_cast<float>(m.image_y)) * static_cast<float>(m.source_height) / static_cast<float>(m.image_h);
    // The range is half-open: in that example x = 500 maps to 240, one past the last column, and
    // is rejected.
    return vx >= 0.0f && vy >= 0.0f && vx < static_cast<float>(m.source_width) &&
           vy < static_cast<float>(m.source_height);
}

// Pure geometry without SDL calls. An unusable size returns early with just the drawable fields
// filled, so callers must check the image size before drawing or dividing by it.
PresentLayout compute_present_layout(LayoutMode mode, std::int32_t dw, std::int32_t dh, std::int32_t sw,
                                     std::int32_t sh) {
    PresentLayout l;
    l.drawable_w = dw;
    l.drawable_h = dh;
    if (mode == LayoutMode::native) {
        if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return l;
        const float source_aspect = static_cast<float>(sw) / static_cast<float>(sh);
        const float drawable_aspect = static_cast<float>(dw) / static_cast<float>(dh);
        // The tolerance absorbs float rounding, so equal shapes fill the drawable without a stray
        // one-pixel bar.
        if (std::fabs(source_aspect - drawable_aspect) < 0.0001f) {
            l.image_w = dw;
            l.image_h = dh;
        } else if (source_aspect > drawable_aspect) {
            l.image_w = dw;
            // The source is relatively wider, so the width is filled and bars go above and below.
            // A 240x160 source in 1280x1024 gets 1280x853 with image_y 85.
            l.image_h = static_cast<std::int32_t>(std::floor(static_cast<float>(dw) / sw * sh));
            l.image_y = (dh - l.image_h) / 2;
        } else {
            l.image_h = dh;
            l.image_w = static_cast<std::int32_t>(std::floor(static_cast<float>(dh) / sh * sw));
            l.image_x = (dw - l.image_w) / 2;
        }
        return l;
    }
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return l;
    if (mode == LayoutMode::resize_driven) {
        const std::int64_t w64 = dw;
        const std::int64_t h64 = dh;
        // Compares the two aspects by cross-multiplying in 64 bits, which avoids both float
        // rounding and overflow. True means the window is relatively wider, so the bars go left
        // and right.
        if (std::int64_t{sw} * h64 < std::int64_t{sh} * w64) {
            // Adding half the divisor rounds to nearest. For 240x160 in a 1000x600 window, (144000
            // + 80) / 160 gives 900, so image_x is 50. The minimum of 1 keeps a very flat window
            // from producing an empty image.
            l.image_w = static_cast<std::int32_t>(std::max<std::int64_t>(1, (sw * h64 + sh / 2) / sh));
            l.image_h = dh;
            l.image_x = (dw - l.image_w) / 2;
        } else {
            l.image_w = dw;
            l.image_h = static_cast<std::int32_t>(std::max<std::int64_t>(1, (sh * w64 + sw / 2) / sw));
            l.image_y = (dh - l.image_h) / 2;
        }
        // A scale is set when both sides are the same whole multiple of the source: 720x480 for
        // 240x160 gives 3. Otherwise it is left alone, and copy_image takes 0 as the sign of an
        // uneven fit.
        if (l.image_w % sw == 0 && l.image_h % sh == 0 && l.image_w / sw == l.image_h / sh)
            l.image_scale = l.image_w / sw;
        return l;
    }
    // Reducing the source to its smallest whole ratio lets the image grow in steps that keep the
    // aspect exact. For 256x160 g is 32 and the unit 8x5, so a 1000x700 drawable gives k = 125 and
    // an image of 1000x625.
    const std::int32_t g = std::gcd(sw, sh);
    const std::int32_t uw = sw / g;
    const std::int32_t uh = sh / g;
    const std::int32_t k = std::min(dw / uw, dh / uh);
    // The drawable is smaller than one ratio unit, so the image stays empty.
    if (k < 1) return l;
    l.image_w = uw * k;
    l.image_h = uh * k;
    l.image_x = (dw - l.image_w) / 2;
    l.image_y = (dh - l.image_h) / 2;
    // The image is a whole multiple of the source when k divides by g. With g = 32, k = 128 gives
    // scale 4, while k = 125 gives 0.
    l.image_scale = k % g == 0 ? k / g : 0;
    return l;
}

// Shows one frame, taken from the GPU texture left by present_hd or from CPU pixels that are
// resized and uploaded first. The order then matters: clear, store the layout, hand it to touch
// input, copy the picture, draw the overlays over it, and present. Both sources share that tail,
// so layout and overlays behave alike for either.
void HostWindow::present(const std::uint8_t* pixels, std::int32_t internal_w, std::int32_t internal_h) {
    if (!created || !impl) return;
    Impl& m = *impl;
    SDL_Texture* const pending = m.video.pending_hd_texture;
    // Cleared as it is taken, so the GPU picture serves a single present and cannot replace a
    // later CPU frame.
    m.video.pending_hd_texture = nullptr;
    if (!pending && !pixels) return;
    // Zero stands for the current source size, which is what present_frame relies on.
    if (internal_w == 0) internal_w = m.video.source_width;
    if (internal_h == 0) internal_h = m.video.source_height;
    SDL_Texture* image = pending;
    if (pending) {
        session_health_tick(m.stats.health, m.audio);
    } else {
        int tex_w = 0;
        int tex_h = 0;
        // The real texture size is read back because resize_upload_texture may have settled below
        // the frame size. The comparison further down then decides whether the frame must be
        // reduced.
        SDL_QueryTexture(m.video.frame_texture, nullptr, nullptr, &tex_w, &tex_h);
        if (internal_w != m.video.surface_width || internal_h != m.video.surface_height)
            resize_upload_texture(m, internal_w, internal_h, tex_w, tex_h);
        const std::uint8_t* frame = pixels;
        if (tex_w != internal_w || tex_h != internal_h)
            frame = downsample(m, pixels, internal_w, internal_h, tex_w, tex_h);
        session_health_tick(m.stats.health, m.audio);
        upload(m, frame, tex_w, tex_h);
        image = m.video.frame_texture;
    }
    SDL_SetRenderDrawColor(m.video.renderer, kBarRed, kBarGreen, kBarBlue, 255);
    SDL_RenderClear(m.video.renderer);
    PresentLayout l = layout_of(m);
    // On a portrait drawable a top-aligned image moves up to just below the top inset. With a
    // height of 2000, an image of 700 and an inset of 90, image_y is 90. The second limit, 1300
    // here, keeps the bottom of the image on the drawable.
    if ((m.video.non_native || m.video.resize_driven) && m.video.top_aligned && l.drawable_h > l.drawable_w &&
        l.image_h > 0 && l.image_h < l.drawable_h)
        l.image_y = std::min(m.video.safe_insets[1], l.drawable_h - l.image_h);
    report_layout_change(m, l);
    hand_touch_layout(m);
    copy_image(m, image, internal_w, internal_h);
    overlay_phase(m);
    if (m.stats.cadence_enabled) present_recorded(m);
    else SDL_RenderPresent(m.video.renderer);
    m.video.menu_text_dump.write_noted();
    if (m.stats.fps_readout) update_fps_title(m);
}

void HostWindow::present_frame(const std::uint8_t* pixels) { present(pixels, 0, 0); }

// The GPU composition of a high-resolution frame; false (nothing presented)
// when the renderer is unusable or the composition failed, so the session
// presents its own CPU picture (which present() passes through the colour
// table once; the GPU picture has it applied already).
bool HostWindow::present_hd(const void* draw_frame) {
    if (!hd_available() || draw_frame == nullptr) return false;
    Impl& m = *impl;
    // The pointer arrives untyped, so the caller must pass a DrawFrame; nothing here can check
    // that.
    const auto& frame = *static_cast<const HdGpuRenderer::DrawFrame*>(draw_frame);
    SDL_Texture* texture = HdGpuRenderer::render(m.video.hd_renderer, frame, m.video.lcd_lut.get());
    if (texture == nullptr) return false;
    SDL_SetTextureScaleMode(texture, scale_mode_of(m));
    // The texture reaches present through this field, which is why the call passes null pixels.
    // present clears the field again before doing anything else with it.
    m.video.pending_hd_texture = texture;
    present(nullptr, static_cast<std::int32_t>(frame.width * frame.scale),
            static_cast<std::int32_t>(frame.height * frame.scale));
    return true;
}

bool HostWindow::hd_available() {
    // The GPU renderer is set up lazily, so the first call on a created window may do real work
    // and not merely answer a question.
    if (!created || !impl) return false;
    Impl& m = *impl;
    if (!m.video.hd_tried) {
        // One try; a failed check prints its line and leaves the CPU path.
        m.video.hd_tried = 1;
        if (!HdGpuRenderer::init(m.video.hd_renderer, m.video.renderer, m.video.frame_texture))
            HdGpuRenderer::destroy(m.video.hd_renderer);
    }
    return HdGpuRenderer::available(m.video.hd_renderer);
}

// Reads back from the GPU renderer, so it returns false while that has not been set up. width and
// height may be null, and they are written after a successful read.
bool HostWindow::capture_presentation(std::vector<std::uint8_t>* pixels, std::int32_t* width, std::int32_t* height) {
    if (!created || !impl || !impl->video.hd_renderer || pixels == nullptr) return false;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (!HdGpuRenderer::read_back(impl->video.hd_renderer, *pixels, &w, &h)) return false;
    if (width) *width = static_cast<std::int32_t>(w);
    if (height) *height = static_cast<std::int32_t>(h);
    return true;
}

// Switches the window to a new source size. The new texture is created before any state changes,
// so a failure returns false with the old size and picture still in use.
bool HostWindow::set_source_size(std::int32_t width, std::int32_t height) {
    if (!created || !impl || width <= 0 || height <= 0) return false;
    Impl& m = *impl;
    if (width == m.video.source_width && height == m.video.source_height) return true;
    // SDL reads this hint when a texture is created, so it has to be set before the call below.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, m.video.linear_filter ? "linear" : "nearest");
    SDL_Texture* texture =
        SDL_CreateTexture(m.video.renderer, m.video.upload_format, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture) {
        quenlo::log::message(Module::plain, "host_window: dynamic SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(texture, scale_mode_of(m));
    if (m.video.frame_texture) SDL_DestroyTexture(m.video.frame_texture);
    m.video.frame_texture = texture;
    destroy_sharp_target(m);
    // A surface size of 0 matches no real frame, so the next CPU present goes through
    // resize_upload_texture and records the new size.
    m.video.surface_width = 0;
    m.video.surface_height = 0;
    m.video.source_width = width;
    m.video.source_height = height;
    m.video.non_native = width != 240 || height != 160;
    if (m.video.non_native || m.video.resize_driven) {
        // A non-native or resize-driven window computes its own image rectangle in output pixels.
        // A leftover logical size would scale that rectangle a second time.
        SDL_RenderSetLogicalSize(m.video.renderer, 0, 0);
        SDL_RenderSetViewport(m.video.renderer, nullptr);
        SDL_SetWindowResizable(m.video.window, SDL_TRUE);
    } else {
        SDL_RenderSetLogicalSize(m.video.renderer, 240, 160);
        SDL_SetWindowResizable(m.video.window, m.video.resizable ? SDL_TRUE : SDL_FALSE);
    }
    if (m.video.lcd_lut && m.video.lcd_lut->packed_order() == 0)
        m.video.lut_pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    return true;
}

bool HostWindow::drawable_size(std::int32_t* width, std::int32_t* height) {
    if (!created || !impl || !width || !height) return false;
    // Read once per process: a forced size holds for every window after it.
    static const struct Forced {
        int w = 0;
        int h = 0;
    } forced = [] {
        Forced f;
        const char* text = runtime_env::text("CORVANTEL_FORCE_DRAWABLE");
        if (text && std::sscanf(text, "%dx%d", &f.w, &f.h) == 2 && f.w > 0 && f.h > 0) return f;
        // A fresh value drops a half-parsed one: the text "640" sets w and leaves h at 0, and
        // returning it would make the w test below pass.
        return Forced{};
    }();
    if (forced.w > 0) {
        *width = forced.w;
        *height = forced.h;
        return true;
    }
    int w = 0;
    int h = 0;
    // The window size is preferred, and the renderer output is asked when that is not positive. If
    // both fail, the caller's values are left as they were.
    SDL_GetWindowSize(impl->video.window, &w, &h);
    if (w > 0 && h > 0) {
        *width = w;
        *height = h;
        return true;
    }
    if (SDL_GetRendererOutputSize(impl->video.renderer, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    *width = w;
    *height = h;
    return true;
}

}  // namespace corvantel
