// The renderer's GL side: entry points, init checks, texture uploads, the
// row-run draws and the saved GL state around each of them.
#include "host/gpu/hd_gpu_renderer.h"

#include <SDL_opengl.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "host/colour/lcd_color_lut.h"
#include "host/gpu/hd_gpu_detail.h"
#include "platform/log/messages.h"

namespace corvantel {

namespace {

// Draws packed frames into an SDL target texture with raw GL calls made inside SDL's own context,
// and falls back to the CPU picture when that is not possible. init checks the renderer and builds
// the program once; render packs a frame into Impl's planes, and draw uploads them, draws runs of
// rows and returns the target. Since SDL shares the context, its GL state is saved before and put
// back after each use. A hard failure sets a flag that makes later renders refuse, and
// hd_compose_frame then takes the CPU path.
HdGpuRenderer::ProcLoader g_loader = nullptr;

// The renderer's lines on standard error, printed as given (each carries its
// "hd_gpu: " tag), as the window prints its own.
void gpu_say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gpu_say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    quenlo::log::vmessage(quenlo::log::Module::plain, format, args);
    va_end(args);
}

// Names are resolved while a renderer is being built, so a replacement loader has to be set before
// init; a null one goes back to SDL's lookup.
void* load_proc(const char* name) { return g_loader ? g_loader(name) : SDL_GL_GetProcAddress(name); }

// Units 0 to 3 carry the planes, 4 and 5 the two affine surfaces and 6 the grading table. The unit
// check in build and the sampler list in draw must follow a change here.
constexpr int kUnits = 7;
// The snapshot saves and restores these by index, so its array and the loops of 8 go with this
// list.
constexpr GLenum kCapabilities[8] = {GL_BLEND,     GL_SCISSOR_TEST, GL_DEPTH_TEST,       GL_STENCIL_TEST,
                                     GL_CULL_FACE, GL_DITHER,       GL_FRAMEBUFFER_SRGB, GL_RASTERIZER_DISCARD};
// Alignment must stay first: set_state gives it 1 and sets the entries after it to 0.
constexpr GLenum kUnpack[6] = {GL_UNPACK_ALIGNMENT,   GL_UNPACK_ROW_LENGTH, GL_UNPACK_SKIP_ROWS,
                               GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST};

}  // namespace

// The entry points, loaded by name in this order.
struct GlApi {
    // load() fills the members by position, so a new one needs its name at the same place in the
    // list, and the struct can hold nothing but function pointers.
    const GLubyte*(APIENTRY* GetString)(GLenum);
    void(APIENTRY* GetIntegerv)(GLenum, GLint*);
    void(APIENTRY* GetBooleanv)(GLenum, GLboolean*);
    GLboolean(APIENTRY* IsEnabled)(GLenum);
    GLenum(APIENTRY* GetError)();
    void(APIENTRY* Enable)(GLenum);
    void(APIENTRY* Disable)(GLenum);
    void(APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY* Scissor)(GLint, GLint, GLsizei, GLsizei);
    void(APIENTRY* ColorMask)(GLboolean, GLboolean, GLboolean, GLboolean);
    void(APIENTRY* PixelStorei)(GLenum, GLint);
    void(APIENTRY* ActiveTexture)(GLenum);
    void(APIENTRY* GenTextures)(GLsizei, GLuint*);
    void(APIENTRY* DeleteTextures)(GLsizei, const GLuint*);
    void(APIENTRY* BindTexture)(GLenum, GLuint);
    void(APIENTRY* TexParameteri)(GLenum, GLenum, GLint);
    void(APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*);
    void(APIENTRY* TexSubImage2D)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*);
    GLuint(APIENTRY* CreateShader)(GLenum);
    void(APIENTRY* ShaderSource)(GLuint, GLsizei, const GLchar* const*, const GLint*);
    void(APIENTRY* CompileShader)(GLuint);
    void(APIENTRY* GetShaderiv)(GLuint, GLenum, GLint*);
    void(APIENTRY* GetShaderInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*);
    void(APIENTRY* DeleteShader)(GLuint);
    GLuint(APIENTRY* CreateProgram)();
    void(APIENTRY* AttachShader)(GLuint, GLuint);
    void(APIENTRY* LinkProgram)(GLuint);
    void(APIENTRY* BindFragDataLocation)(GLuint, GLuint, const GLchar*);
    void(APIENTRY* GetProgramiv)(GLuint, GLenum, GLint*);
    void(APIENTRY* GetProgramInfoLog)(GLuint, GLsizei, GLsizei*, GLchar*);
    void(APIENTRY* UseProgram)(GLuint);
    void(APIENTRY* DeleteProgram)(GLuint);
    GLint(APIENTRY* GetUniformLocation)(GLuint, const GLchar*);
    void(APIENTRY* Uniform1i)(GLint, GLint);
    void(APIENTRY* Uniform2i)(GLint, GLint, GLint);
    void(APIENTRY* GenVertexArrays)(GLsizei, GLuint*);
    void(APIENTRY* DeleteVertexArrays)(GLsizei, const GLuint*);
    void(APIENTRY* BindVertexArray)(GLuint);
    void(APIENTRY* BindBuffer)(GLenum, GLuint);
    void(APIENTRY* DrawArrays)(GLenum, GLint, GLsizei);

    bool load() {
        static const char* const names[] = {"glGetString",
                                            "glGetIntegerv",
                                            "glGetBooleanv",
                                            "glIsEnabled",
                                            "glGetError",
                                            "glEnable",
                                            "glDisable",
                                            "glViewport",
                                            "glScissor",
                                            "glColorMask",
                                            "glPixelStorei",
                                            "glActiveTexture",
                                            "glGenTextures",
                                            "glDeleteTextures",
                                            "glBindTexture",
                                            "glTexParameteri",
                                            "glTexImage2D",
                                            "glTexSubImage2D",
                                            "glCreateShader",
                                            "glShaderSource",
                                            "glCompileShader",
                                            "glGetShaderiv",
                                            "glGetShaderInfoLog",
                                            "glDeleteShader",
                                            "glCreateProgram",
                                            "glAttachShader",
                                            "glLinkProgram",
                                            "glBindFragDataLocation",
                                            "glGetProgramiv",
                                            "glGetProgramInfoLog",
                                            "glUseProgram",
                                            "glDeleteProgram",
                                            "glGetUniformLocation",
                                            "glUniform1i",
                                            "glUniform2i",
                                            "glGenVertexArrays",
                                            "glDeleteVertexArrays",
                                            "glBindVertexArray",
                                            "glBindBuffer",
                                            "glDrawArrays"};
        // Catches a member without a name or a name without a member, but not two entries in a
        // different order.
        static_assert(sizeof names / sizeof names[0] * sizeof(void*) == sizeof(GlApi));
        void** slots = reinterpret_cast<void**>(this);
        for (std::size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
            slots[i] = load_proc(names[i]);
            // Stops at the first missing name and leaves the later pointers null, so nothing may
            // be called through this table after false.
            if (slots[i] == nullptr) {
                gpu_say("hd_gpu: unavailable: GL entry point %s is missing; using the CPU renderer\n", names[i]);
                return false;
            }
        }
        return true;
    }
};

// The GL state the renderer touches, saved before and put back after.
struct GlStateSnapshot {
    GLint program = 0, active = GL_TEXTURE0, vertex_array = 0, unpack_buffer = 0;
    GLint viewport[4] = {}, scissor[4] = {};
    GLboolean colour_mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    GLboolean enabled[8] = {};
    GLint unpack[6] = {};
    GLint textures[kUnits] = {};

    void save(const GlApi& gl) {
        gl.GetIntegerv(GL_CURRENT_PROGRAM, &program);
        // Read before the loop below, which switches units to reach each binding.
        gl.GetIntegerv(GL_ACTIVE_TEXTURE, &active);
        gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertex_array);
        gl.GetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer);
        gl.GetIntegerv(GL_VIEWPORT, viewport);
        gl.GetIntegerv(GL_SCISSOR_BOX, scissor);
        gl.GetBooleanv(GL_COLOR_WRITEMASK, colour_mask);
        for (int i = 0; i < 8; ++i) enabled[i] = gl.IsEnabled(kCapabilities[i]);
        for (int i = 0; i < 6; ++i) gl.GetIntegerv(kUnpack[i], &unpack[i]);
        for (int i = 0; i < kUnits; ++i) {
            gl.ActiveTexture(GL_TEXTURE0 + i);
            gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &textures[i]);
        }
        gl.ActiveTexture(static_cast<GLenum>(active));
    }

    void restore(const GlApi& gl) const {
        // Bindings belong to the active unit, so the saved unit can be selected only once this
        // loop is done.
        for (int i = 0; i < kUnits; ++i) {
            gl.ActiveTexture(GL_TEXTURE0 + i);
            gl.BindTexture(GL_TEXTURE_2D, static_cast<GLuint>(textures[i]));
        }
        gl.ActiveTexture(static_cast<GLenum>(active));
        gl.UseProgram(static_cast<GLuint>(program));
        gl.BindVertexArray(static_cast<GLuint>(vertex_array));
        gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_buffer));
        gl.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        gl.Scissor(scissor[0], scissor[1], scissor[2], scissor[3]);
        gl.ColorMask(colour_mask[0], colour_mask[1], colour_mask[2], colour_mask[3]);
        for (int i = 0; i < 8; ++i) (enabled[i] ? gl.Enable : gl.Disable)(kCapabilities[i]);
        for (int i = 0; i < 6; ++i) gl.PixelStorei(kUnpack[i], unpack[i]);
    }
};

// A cache entry is keyed by the surface's address. The weak pointer does not keep the surface
// alive; it shows when the address has passed to a new surface. The generation is that of the last
// draw that used the entry.
struct CachedSurface {
    std::weak_ptr<const hd_gpu_detail::Surface> surface;
    GLuint texture = 0;
    std::uint64_t generation = 0;
};

struct HdGpuRenderer::Impl {
    GlApi gl{};
    SDL_Renderer* renderer = nullptr;
    SDL_GLContext context = nullptr;
    // Owned here: allocate_target makes and replaces it, release destroys it.
    SDL_Texture* target = nullptr;
    std::uint32_t limit = 0;
    // The requested size is width and height times scale; the allocated one can be smaller after
    // halving. Both are kept so that a shrunken target still counts as a match for the same
    // request.
    std::uint32_t alloc_w = 0, alloc_h = 0, req_w = 0, req_h = 0;
    GLuint program = 0, vertex_array = 0;
    GLuint textures[kUnits] = {};
    bool textures_made = false;
    std::unordered_map<const void*, CachedSurface> cache;
    // Kept between frames to reuse their memory. Their surface pointers are borrowed from the
    // frame last packed and must not be followed after that render.
    hd_gpu_detail::Planes planes;
    // The size that the textures of units 0 to 3 have storage for; zero makes the first draw
    // allocate them.
    std::uint32_t uploaded_w = 0, uploaded_h = 0;
    // generation rises with each draw that reaches the GL part, frames only with those that
    // succeed.
    std::uint64_t generation = 0, frames = 0, uploads = 0;
    // Nothing here clears failed, so leaving that state takes a new renderer. context_lost tells
    // release that the GL names died with their context.
    bool failed = false, context_lost = false;

    // Every capability the renderer uses in its known state.
    void set_state() const {
        // With an unpack buffer bound, GL would take the upload pointers for offsets into that
        // buffer.
        gl.BindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int i = 1; i < 6; ++i) gl.PixelStorei(kUnpack[i], 0);
        // Blending, dithering or sRGB conversion would alter the exact colours, and the tests or
        // discard could drop pixels. draw turns the scissor back on for itself.
        for (GLenum c : kCapabilities) gl.Disable(c);
        gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }

    void set_up_texture(int unit, GLint internal, GLsizei w, GLsizei h, GLenum format, GLenum type,
                        const void* data) const {
        gl.ActiveTexture(GL_TEXTURE0 + unit);
        gl.BindTexture(GL_TEXTURE_2D, textures[unit]);
        // Integer textures are complete only with nearest filters, and the default minifying
        // filter expects mipmaps that are not made here.
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.TexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, type, data);
    }

    // Returns 0 on failure, which is never a shader's name, with the log printed and the shader
    // already deleted.
    GLuint compile(GLenum kind, const char* source) const {
        const GLuint shader = gl.CreateShader(kind);
        gl.ShaderSource(shader, 1, &source, nullptr);
        gl.CompileShader(shader);
        GLint ok = 0;
        gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok) return shader;
        char log[4096] = {};
        gl.GetShaderInfoLog(shader, sizeof log, nullptr, log);
        gpu_say("hd_gpu: shader unavailable: %s\n", log);
        gl.DeleteShader(shader);
        return 0;
    }

    bool build();
    SDL_Texture* draw(const HdGpuRenderer::DrawFrame& frame, const LcdColorLut* lut);
    bool allocate_target();
    GLuint surface_texture(const std::shared_ptr<const hd_gpu_detail::Surface>& s);
    void release();
};

namespace {

// One line naming the check that failed; the caller goes on without the GPU.
bool unavailable(const char* why) {
    gpu_say("hd_gpu: unavailable: %s; using the CPU renderer\n", why);
    return false;
}

}  // namespace

// The SDL checks come first because GL calls make sense only on SDL's OpenGL renderer. On false,
// whatever was made so far stays in the members for init to release.
bool HdGpuRenderer::Impl::build() {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0) return unavailable("SDL_GetRendererInfo failed");
    // An exact match also turns away SDL's OpenGL ES renderers, whose shading language is not the
    // one the two programs are written in.
    if (info.name == nullptr || std::strcmp(info.name, "opengl") != 0) {
        gpu_say("hd_gpu: unavailable: the renderer is %s, not opengl; using the CPU renderer\n",
                info.name ? info.name : "unnamed");
        return false;
    }
    if (!(info.flags & SDL_RENDERER_TARGETTEXTURE)) return unavailable("the renderer has no target textures");
    if (!gl.load()) return false;
    // Recorded only after load succeeds, so a non-null context also tells init that the entry
    // points can be called. draw and release compare the current context with it.
    context = SDL_GL_GetCurrentContext();
    const char* version = reinterpret_cast<const char*>(gl.GetString(GL_VERSION));
    const char* name = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
    // The digit test refuses strings that begin with words, as those of OpenGL ES do. For the rest
    // atoi stops at the point, so 3.3 gives 3 and passes, while 2.1 gives 2 and is refused.
    if (version == nullptr || !(version[0] >= '0' && version[0] <= '9') || std::atoi(version) <= 2) {
        gpu_say("hd_gpu: unavailable: GL version %s is below 3; using the CPU renderer\n",
                version ? version : "(none)");
        return false;
    }
    GLint units = 0, size = 0;
    gl.GetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &units);
    if (units <= 6) {
        gpu_say("hd_gpu: unavailable: %d texture units, 7 needed; using the CPU renderer\n", units);
        return false;
    }
    gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    // 1024 is the largest surface edge, 128 << 3. Wider frames are held against the real limit in
    // pack_frame.
    if (size <= 1023) {
        gpu_say("hd_gpu: unavailable: texture size limit %d, 1024 needed; using the CPU renderer\n", size);
        return false;
    }
    limit = static_cast<std::uint32_t>(size);
    const GLuint vs = compile(GL_VERTEX_SHADER, hd_gpu_detail::kVertexSource);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, hd_gpu_detail::kFragmentSource);
    // One of the two may have compiled, and it has no program yet to carry it away.
    if (vs == 0 || fs == 0) {
        if (vs) gl.DeleteShader(vs);
        if (fs) gl.DeleteShader(fs);
        return false;
    }
    program = gl.CreateProgram();
    gl.AttachShader(program, vs);
    gl.AttachShader(program, fs);
    // An output binding takes effect at the next link, so it has to come first.
    gl.BindFragDataLocation(program, 0, "result");
    gl.LinkProgram(program);
    // The shaders are still attached, so GL only marks them here and frees them along with the
    // program.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint linked = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        char log[4096] = {};
        gl.GetProgramInfoLog(program, sizeof log, nullptr, log);
        gpu_say("hd_gpu: link unavailable: %s\n", log);
        return false;
    }
    gl.GenTextures(kUnits, textures);
    textures_made = true;
    // It holds no attributes, since the vertex program works from the vertex index alone, but a
    // core profile refuses to draw without one bound.
    gl.GenVertexArrays(1, &vertex_array);
    GlStateSnapshot saved;
    saved.save(gl);
    set_state();
    const std::uint8_t zero = 0;
    // One texel of index 0, which the shader takes as transparent, for runs of rows without that
    // layer.
    set_up_texture(4, GL_R8UI, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_BYTE, &zero);
    set_up_texture(5, GL_R8UI, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_BYTE, &zero);
    // 256 x 128 is 32768 texels, one for each 15-bit colour. The null pointer only reserves the
    // storage; draw fills it when a table applies.
    set_up_texture(6, GL_RGB8, 256, 128, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
    saved.restore(gl);
    // GL keeps an error until it is read, so this one check covers the uploads above.
    if (const GLenum error = gl.GetError(); error != GL_NO_ERROR) {
        gpu_say("hd_gpu: initialization GL error=0x%x\n", error);
        return false;
    }
    gpu_say("hd_gpu: available GL=%s renderer=%s limit=%u\n", version, name ? name : "", limit);
    return true;
}

// Makes the target for the planes' full size, or the largest halving of it that SDL will create.
// It relies on pack_frame having filled the planes.
bool HdGpuRenderer::Impl::allocate_target() {
    const std::uint32_t rw = planes.width * planes.scale, rh = planes.height * planes.scale;
    // Compared with the request, not the allocation; otherwise a halved target would be made anew
    // for each frame.
    if (target != nullptr && req_w == rw && req_h == rh) return true;
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    // A reported maximum of 0 tells nothing, so the GL limit stands in for it.
    const std::uint32_t cap_w =
        std::min(info.max_texture_width > 0 ? static_cast<std::uint32_t>(info.max_texture_width) : limit, limit);
    const std::uint32_t cap_h =
        std::min(info.max_texture_height > 0 ? static_cast<std::uint32_t>(info.max_texture_height) : limit, limit);
    std::uint32_t w = rw, h = rh;
    // Both sides are halved together to keep the shape: 15360 x 10240 under a cap of 8192 becomes
    // 7680 x 5120.
    while ((w > cap_w || h > cap_h) && (w > 1 || h > 1)) {
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    SDL_Texture* made = nullptr;
    // Creation can fail below the caps too, for want of memory for example, so it is tried at ever
    // smaller sizes down to 1 x 1.
    for (;;) {
        made = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, static_cast<int>(w),
                                 static_cast<int>(h));
        if (made != nullptr || (w == 1 && h == 1)) break;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    if (made == nullptr) {
        failed = true;
        return false;
    }
    // A later copy of the target then replaces what is under it instead of blending by alpha.
    SDL_SetTextureBlendMode(made, SDL_BLENDMODE_NONE);
    // The old target goes only once its successor exists, so the members keep describing a real
    // texture.
    if (target != nullptr) SDL_DestroyTexture(target);
    target = made;
    alloc_w = w;
    alloc_h = h;
    req_w = rw;
    req_h = rh;
    gpu_say("hd_gpu: target requested=%ux%u allocated=%ux%u scale=%u\n", rw, rh, w, h, planes.scale);
    return true;
}

// Gives the texture for a surface, uploading it on first use. It may rebind unit 4, so the caller
// binds its own textures after its last lookup.
GLuint HdGpuRenderer::Impl::surface_texture(const std::shared_ptr<const hd_gpu_detail::Surface>& s) {
    CachedSurface& entry = cache[s.get()];
    // The earlier surface at this address is gone and another now has its place, so the cached
    // texels belong to the wrong picture.
    if (entry.texture != 0 && entry.surface.expired()) {
        gl.DeleteTextures(1, &entry.texture);
        entry.texture = 0;
    }
    if (entry.texture == 0) {
        gl.GenTextures(1, &entry.texture);
        gl.ActiveTexture(GL_TEXTURE4);
        gl.BindTexture(GL_TEXTURE_2D, entry.texture);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        const auto edge = static_cast<GLsizei>(s->edge);
        gl.TexImage2D(GL_TEXTURE_2D, 0, GL_R8UI, edge, edge, 0, GL_RED_INTEGER, GL_UNSIGNED_BYTE, s->pixels.data());
        entry.surface = s;
        ++uploads;
    }
    // Marks the entry as used in this draw; without it the sweep at the end of draw would delete
    // the texture.
    entry.generation = generation;
    return entry.texture;
}

// Expects m.planes packed from this very frame. A null before the GL part leaves failed alone
// unless no target could be made, so the next frame may try again.
SDL_Texture* HdGpuRenderer::Impl::draw(const HdGpuRenderer::DrawFrame& frame, const LcdColorLut* lut) {
    if (!allocate_target()) return nullptr;
    SDL_Texture* previous = SDL_GetRenderTarget(renderer);
    if (SDL_SetRenderTarget(renderer, target) != 0) return nullptr;
    // The flush sends SDL's queued work to GL ahead of the calls below and puts the target change
    // into effect. GL names mean nothing in another context, hence the comparison.
    if (SDL_RenderFlush(renderer) != 0 || SDL_GL_GetCurrentContext() != context) {
        SDL_SetRenderTarget(renderer, previous);
        return nullptr;
    }
    GlStateSnapshot saved;
    saved.save(gl);
    set_state();
    ++generation;
    const auto w = static_cast<GLsizei>(planes.width), h = static_cast<GLsizei>(planes.height);
    // Storage of the right size is only refilled; a change of width or height allocates all four
    // planes again.
    const bool same = planes.width == uploaded_w && planes.height == uploaded_h;
    struct Plane {
        GLint internal;
        GLsizei w;
        GLenum format, type;
        const void* data;
    };
    const Plane plane_list[4] = {{GL_RGBA32I, w, GL_RGBA_INTEGER, GL_INT, planes.top.data()},
                                 {GL_RGBA32I, w, GL_RGBA_INTEGER, GL_INT, planes.second.data()},
                                 {GL_RGBA32I, 8, GL_RGBA_INTEGER, GL_INT, planes.metadata.data()},
                                 {GL_R16UI, 256, GL_RED_INTEGER, GL_UNSIGNED_SHORT, planes.palette.data()}};
    for (int unit = 0; unit < 4; ++unit) {
        const Plane& p = plane_list[unit];
        if (same) {
            gl.ActiveTexture(GL_TEXTURE0 + unit);
            gl.BindTexture(GL_TEXTURE_2D, textures[unit]);
            gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, p.w, h, p.format, p.type, p.data);
        } else {
            set_up_texture(unit, p.internal, p.w, h, p.format, p.type, p.data);
        }
    }
    uploaded_w = planes.width;
    uploaded_h = planes.height;
    int graded = 0;
    // Without a usable table the old texels may stay, as graded = 0 keeps the shader from reading
    // them.
    if (lut != nullptr && !lut->identity() && lut->rgb_table() != nullptr) {
        gl.ActiveTexture(GL_TEXTURE6);
        gl.BindTexture(GL_TEXTURE_2D, textures[6]);
        gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 256, 128, GL_RGB, GL_UNSIGNED_BYTE, lut->rgb_table());
        graded = 1;
    }
    gl.UseProgram(program);
    gl.BindVertexArray(vertex_array);
    static const char* const samplers[kUnits] = {"top_plane", "second_plane", "metadata", "palette_plane",
                                                 "surface0",  "surface1",     "grading"};
    // The sampler's place in the list is both its unit and its index in textures.
    for (int i = 0; i < kUnits; ++i) gl.Uniform1i(gl.GetUniformLocation(program, samplers[i]), i);
    // When these two sizes differ, the fragment program maps each output pixel back to a full-size
    // one.
    gl.Uniform2i(gl.GetUniformLocation(program, "source_size"), static_cast<GLint>(req_w), static_cast<GLint>(req_h));
    gl.Uniform2i(gl.GetUniformLocation(program, "output_size"), static_cast<GLint>(alloc_w),
                 static_cast<GLint>(alloc_h));
    gl.Uniform1i(gl.GetUniformLocation(program, "scale"), static_cast<GLint>(planes.scale));
    gl.Uniform1i(gl.GetUniformLocation(program, "graded"), graded);
    gl.Viewport(0, 0, static_cast<GLsizei>(alloc_w), static_cast<GLsizei>(alloc_h));
    gl.Enable(GL_SCISSOR_TEST);
    // The planes decide whether a row has the layer, while the frame supplies the shared pointer
    // that the cache needs for its weak reference.
    const auto layer_surface = [&](std::uint32_t row, int k) -> const std::shared_ptr<const hd_gpu_detail::Surface>* {
        return planes.surfaces[k][row] ? &frame.rows[row].surface[k] : nullptr;
    };
    for (std::uint32_t first = 0; first < planes.height;) {
        std::uint32_t end = first + 1;
        // Rows join a run while both surfaces stay the same. If rows 0 to 79 use one surface and
        // 80 to 159 another, there are two draws, the second from vertex 480 with 480 vertices.
        while (end < planes.height && planes.surfaces[0][end] == planes.surfaces[0][first] &&
               planes.surfaces[1][end] == planes.surfaces[1][first])
            ++end;
        GLuint bound[2] = {textures[4], textures[4]};
        for (int k = 0; k < 2; ++k)
            if (const auto* s = layer_surface(first, k)) bound[k] = surface_texture(*s);
        // Bound after both lookups, because an upload for the second layer would displace the
        // first one's texture on unit 4.
        gl.ActiveTexture(GL_TEXTURE4);
        gl.BindTexture(GL_TEXTURE_2D, bound[0]);
        gl.ActiveTexture(GL_TEXTURE5);
        gl.BindTexture(GL_TEXTURE_2D, bound[1]);
        // Rounded up at both ends, so one run's end is the next one's start, with neither gap nor
        // overlap.
        const auto y0 = static_cast<GLint>((std::uint64_t{first} * alloc_h + planes.height - 1) / planes.height);
        const auto y1 = static_cast<GLint>((std::uint64_t{end} * alloc_h + planes.height - 1) / planes.height);
        // A target with fewer rows than the frame can leave a run empty: on 80 output rows for 160
        // native ones, row 1 alone goes from 1 to 1.
        if (y0 < y1) {
            // One quad (six vertices) per native row; the vertex program
            // finds its row from the vertex index.
            gl.Scissor(0, y0, static_cast<GLsizei>(alloc_w), y1 - y0);
            gl.DrawArrays(GL_TRIANGLES, static_cast<GLint>(first * 6), static_cast<GLsizei>((end - first) * 6));
        }
        first = end;
    }
    const GLenum error = gl.GetError();
    if (error != GL_NO_ERROR) gpu_say("hd_gpu: render GL error=0x%x; portable fallback\n", error);
    // Textures that this draw did not use are dropped, so the cache holds no more than one frame's
    // surfaces.
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->second.generation != generation) {
            gl.DeleteTextures(1, &it->second.texture);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
    // SDL's state goes back before SDL is asked to switch targets, since that call may work in GL
    // itself. The error is acted on only after both.
    saved.restore(gl);
    const bool restored = SDL_SetRenderTarget(renderer, previous) == 0;
    if (!restored || error != GL_NO_ERROR) {
        failed = true;
        return nullptr;
    }
    ++frames;
    // The texture stays the renderer's: the caller must not destroy it, and the next draw
    // overwrites or replaces it.
    return target;
}

void HdGpuRenderer::Impl::release() {
    // Names can be deleted only in the context that made them; otherwise they are just forgotten.
    // The target belongs to SDL and is destroyed either way.
    if (!context_lost && context != nullptr && SDL_GL_GetCurrentContext() == context) {
        for (auto& [key, entry] : cache)
            if (entry.texture) gl.DeleteTextures(1, &entry.texture);
        if (textures_made) gl.DeleteTextures(kUnits, textures);
        if (vertex_array) gl.DeleteVertexArrays(1, &vertex_array);
        if (program) gl.DeleteProgram(program);
    }
    cache.clear();
    textures_made = false;
    vertex_array = program = 0;
    if (target != nullptr) SDL_DestroyTexture(target);
    target = nullptr;
    if (frames > 0)
        gpu_say("hd_gpu: frames=%llu surface_uploads=%llu\n", static_cast<unsigned long long>(frames),
                static_cast<unsigned long long>(uploads));
    // A second release then prints no summary.
    frames = 0;
    planes = {};
}

HdGpuRenderer::HdGpuRenderer() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type. It does not call release, so GL objects and the
// target are freed through destroy or release_after_reset.
HdGpuRenderer::~HdGpuRenderer() = default;

// A filled holder is left as it is and only reports whether it still works. On failure the holder
// stays empty, so callers can test it alone.
bool HdGpuRenderer::init(Holder& holder, SDL_Renderer* renderer, SDL_Texture* probe) {
    if (holder) return available(holder);
    if (renderer == nullptr || probe == nullptr) return false;
    std::unique_ptr<HdGpuRenderer> made(new HdGpuRenderer());
    Impl& m = *made->impl_;
    m.renderer = renderer;
    SDL_RendererInfo info{};
    // Binding the probe makes SDL's GL context current for the GL calls below.
    const bool opengl = SDL_GetRendererInfo(renderer, &info) == 0 && info.name && std::strcmp(info.name, "opengl") == 0;
    // Another kind of renderer skips the binding and goes on to build, which names it in its
    // message.
    if (opengl) {
        if (SDL_GL_BindTexture(probe, nullptr, nullptr) != 0) return unavailable("SDL_GL_BindTexture failed");
        SDL_GL_UnbindTexture(probe);
    }
    if (!m.build()) {
        // A null context means that build stopped before making any GL object, so there is nothing
        // to release.
        if (m.context != nullptr && m.gl.GetError != nullptr) m.release();
        return false;
    }
    holder = std::move(made);
    return true;
}

bool HdGpuRenderer::available(const Holder& holder) { return holder && !holder->impl_->failed; }

SDL_Texture* HdGpuRenderer::render(Holder& holder, const DrawFrame& frame, const LcdColorLut* lut) {
    if (!available(holder)) return nullptr;
    Impl& m = *holder->impl_;
    // A refused frame does not mark the renderer as failed; the next one is judged afresh.
    if (!hd_gpu_detail::pack_frame(frame, m.limit, m.planes)) return nullptr;
    return m.draw(frame, lut);
}

bool HdGpuRenderer::read_back(Holder& holder, std::vector<std::uint8_t>& rgb, std::uint32_t* width,
                              std::uint32_t* height) {
    if (!available(holder) || holder->impl_->target == nullptr) return false;
    Impl& m = *holder->impl_;
    SDL_Texture* previous = SDL_GetRenderTarget(m.renderer);
    rgb.resize(std::size_t{m.alloc_w} * m.alloc_h * 3);
    // The rows are read without padding, three bytes a pixel at the allocated width, which may be
    // less than the requested one.
    bool ok = SDL_SetRenderTarget(m.renderer, m.target) == 0 &&
              SDL_RenderReadPixels(m.renderer, nullptr, SDL_PIXELFORMAT_RGB24, rgb.data(),
                                   static_cast<int>(m.alloc_w * 3)) == 0;
    // The call stands before && so that the previous target is put back even when the read failed.
    ok = SDL_SetRenderTarget(m.renderer, previous) == 0 && ok;
    if (!ok) {
        rgb.clear();
        return false;
    }
    if (width) *width = m.alloc_w;
    if (height) *height = m.alloc_h;
    return true;
}

std::uint32_t HdGpuRenderer::target_width(const Holder& holder) { return holder ? holder->impl_->alloc_w : 0; }
std::uint32_t HdGpuRenderer::target_height(const Holder& holder) { return holder ? holder->impl_->alloc_h : 0; }

void HdGpuRenderer::destroy(Holder& holder) {
    if (!holder) return;
    Impl& m = *holder->impl_;
    // Binding the target makes SDL's context current, which release needs before it will delete GL
    // names.
    if (m.target != nullptr && SDL_GL_BindTexture(m.target, nullptr, nullptr) == 0) SDL_GL_UnbindTexture(m.target);
    m.release();
    holder.reset();
}

void HdGpuRenderer::release_after_reset(Holder& holder, bool device_reset) {
    if (!holder) return;
    if (device_reset) {
        // Set before release, which then makes no GL calls for names that went with the old
        // device.
        holder->impl_->context_lost = true;
        holder->impl_->release();
        holder.reset();
        return;
    }
    destroy(holder);
}

// Shared by all renderers, but one already built keeps the entry points it has.
void HdGpuRenderer::set_proc_loader(ProcLoader loader) { g_loader = loader; }

std::uint64_t HdGpuRenderer::generation() const { return impl_->generation; }
std::uint64_t HdGpuRenderer::frames() const { return impl_->frames; }
std::uint64_t HdGpuRenderer::surface_uploads() const { return impl_->uploads; }
std::uint32_t HdGpuRenderer::texture_limit() const { return impl_->limit; }

// Tries the GPU and then the CPU, and fills out with either a texture or RGB bytes. The caller
// keeps init_tried; while it is set, a failed init is not repeated for each frame.
bool hd_compose_frame(HdGpuRenderer::Holder& holder, bool& init_tried, SDL_Renderer* renderer, SDL_Texture* probe,
                      const HdGpuRenderer::DrawFrame& frame, const LcdColorLut* lut, HdComposed& out) {
    out.texture = nullptr;
    if (!holder && !init_tried) {
        init_tried = true;
        HdGpuRenderer::init(holder, renderer, probe);
    }
    // An empty holder is fine here: render returns null for it and the CPU path follows.
    if (SDL_Texture* t = HdGpuRenderer::render(holder, frame, lut)) {
        out.texture = t;
        // Emptied so that a CPU picture from an earlier frame is not taken for this one.
        out.rgb.clear();
        out.width = HdGpuRenderer::target_width(holder);
        out.height = HdGpuRenderer::target_height(holder);
        return true;
    }
    out.width = frame.width * frame.scale;
    out.height = frame.height * frame.scale;
    // At the full size no rescaling takes place. When this fails too, rgb is already empty and the
    // sizes go to zero.
    if (hd_cpu_compose(frame, lut, out.width, out.height, out.rgb)) return true;
    out.width = out.height = 0;
    return false;
}

}  // namespace corvantel
