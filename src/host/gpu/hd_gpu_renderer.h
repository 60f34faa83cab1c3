#pragma once
// The OpenGL composer of high-resolution draw frames: the rows go into
// integer textures and one fragment program re-samples the affine layers at
// the output size, merges them with the recorded candidates and applies the
// colour effects and the LCD table. It runs inside SDL's OpenGL renderer and
// leaves every piece of GL state as it found it. hd_cpu_compose is the same
// integer maths on the CPU: the reference of the GPU picture and the path the
// session takes whenever the GPU one is unavailable.
#include <SDL.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "gba/ppu/hires/hd_frame.h"
#include "host/gpu/hd_cpu_compose.h"

namespace corvantel {

class HdGpuRenderer {
public:
    using DrawFrame = HdDrawFrame;
    using Holder = std::unique_ptr<HdGpuRenderer>;
    // Resolves a GL entry point by name; null means SDL_GL_GetProcAddress.
    using ProcLoader = void* (*)(const char* name);

    static bool init(Holder& holder, SDL_Renderer* renderer, SDL_Texture* probe);
    static bool available(const Holder& holder);
    // The texture stays owned by the renderer, valid until the next render.
    static SDL_Texture* render(Holder& holder, const DrawFrame& frame, const LcdColorLut* lut);
    static bool read_back(Holder& holder, std::vector<std::uint8_t>& rgb, std::uint32_t* width, std::uint32_t* height);
    static std::uint32_t target_width(const Holder& holder);
    static std::uint32_t target_height(const Holder& holder);
    static void destroy(Holder& holder);
    static void release_after_reset(Holder& holder, bool device_reset);
    static void set_proc_loader(ProcLoader loader);

    std::uint64_t generation() const;
    std::uint64_t frames() const;
    std::uint64_t surface_uploads() const;
    std::uint32_t texture_limit() const;

    ~HdGpuRenderer();
    HdGpuRenderer(const HdGpuRenderer&) = delete;
    HdGpuRenderer& operator=(const HdGpuRenderer&) = delete;

    struct Impl;

private:
    HdGpuRenderer();
    std::unique_ptr<Impl> impl_;
};

// One high-resolution frame for presentation: the GPU texture when the
// renderer is (or, on the first call, becomes) usable and composes the
// frame, else the CPU picture in rgb. init_tried keeps the creation to one try.
struct HdComposed {
    SDL_Texture* texture = nullptr;  // owned by the renderer
    std::vector<std::uint8_t> rgb;   // the CPU picture when texture is null
    std::uint32_t width = 0, height = 0;
};
bool hd_compose_frame(HdGpuRenderer::Holder& holder, bool& init_tried, SDL_Renderer* renderer, SDL_Texture* probe,
                      const HdGpuRenderer::DrawFrame& frame, const LcdColorLut* lut, HdComposed& out);

}  // namespace corvantel
