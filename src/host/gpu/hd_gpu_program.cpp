// The two GLSL 1.30 programs. Every product stays within signed 32 bits for
// frames that pass packing; divisions truncate toward zero explicitly, since
// GLSL leaves negative integer division to the driver.
#include "host/gpu/hd_gpu_detail.h"

namespace corvantel::hd_gpu_detail {

const char* const kVertexSource = R"(#version 130
void main() {
    int i = gl_VertexID;
    vec2 point = vec2(float((i << 1) & 2), float(i & 2));
    gl_Position = vec4(point * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char* const kFragmentSource = R"(#version 130
uniform isampler2D top_plane;
uniform isampler2D second_plane;
uniform isampler2D metadata;
uniform usampler2D palette_plane;
uniform usampler2D surface0;
uniform usampler2D surface1;
uniform sampler2D grading;
uniform ivec2 source_size;
uniform ivec2 output_size;
uniform int scale;
uniform int graded;
out vec4 result;

struct Candidate { int colour; int key; int layer; int first; int second; int valid; };

int tdiv(int a, int b) {
    int q = abs(a) / b;
    return a < 0 ? -q : q;
}

Candidate unpack(ivec4 t) {
    return Candidate(t.x, t.y, t.z & 7, (t.z >> 3) & 1, (t.z >> 4) & 1, (t.z >> 5) & 1);
}

int red(int c) { return c & 31; }
int blue(int c) { return (c >> 10) & 31; }
int green6(int c) { return ((c >> 4) & 62) | ((c >> 15) & 1); }

// The colour of a layer at (u, v) in 8.8 fixed point, or -1 when transparent.
int sample_layer(usampler2D surface, int control, int u, int v, int filtering, int row) {
    int size = 128 << ((control >> 14) & 3);
    bool wrap = (control & 0x2000) != 0;
    int x = u >> 8;
    int y = v >> 8;
    if (wrap) {
        x &= size - 1;
        y &= size - 1;
    } else if (x < 0 || y < 0 || x >= size || y >= size) {
        return -1;
    }
    uint e00 = texelFetch(surface, ivec2(x, y), 0).r;
    if (e00 == 0u) return -1;
    int c00 = int(texelFetch(palette_plane, ivec2(int(e00), row), 0).r);
    if (filtering == 0) return c00;
    int x1 = x + 1;
    int y1 = y + 1;
    if (wrap) {
        x1 &= size - 1;
        y1 &= size - 1;
    } else if (x1 == size || y1 == size) {
        return c00;
    }
    uint e10 = texelFetch(surface, ivec2(x1, y), 0).r;
    uint e01 = texelFetch(surface, ivec2(x, y1), 0).r;
    uint e11 = texelFetch(surface, ivec2(x1, y1), 0).r;
    if (e10 == 0u || e01 == 0u || e11 == 0u) return c00;
    int c10 = int(texelFetch(palette_plane, ivec2(int(e10), row), 0).r);
    int c01 = int(texelFetch(palette_plane, ivec2(int(e01), row), 0).r);
    int c11 = int(texelFetch(palette_plane, ivec2(int(e11), row), 0).r);
    int fx = u & 255;
    int fy = v & 255;
    int w00 = (256 - fx) * (256 - fy), w10 = fx * (256 - fy), w01 = (256 - fx) * fy, w11 = fx * fy;
    int colour = 0;
    for (int s = 0; s < 15; s += 5) {
        int sum = ((c00 >> s) & 31) * w00 + ((c10 >> s) & 31) * w10 + ((c01 >> s) & 31) * w01 +
                  ((c11 >> s) & 31) * w11 + 32768;
        colour |= ((sum >> 16) & 31) << s;
    }
    return colour;
}

void insert(inout Candidate top, inout Candidate second, Candidate c) {
    if (c.key < top.key) {
        second = top;
        top = c;
    } else if (c.key < second.key) {
        second = c;
    }
}

// BG2 (i = 0) or BG3 (i = 1) at this output pixel, when it shows there.
bool layer_candidate(usampler2D surface, int i, ivec2 native, ivec2 sub, int window, int left, int bldcnt,
                     int filtering, out Candidate c) {
    c = Candidate(0, 0, 0, 0, 0, 0);
    ivec4 a = texelFetch(metadata, ivec2(2 + 3 * i, native.y), 0);
    if (a.x == 0 || ((window >> (2 + i)) & 1) == 0) return false;
    ivec4 m = texelFetch(metadata, ivec2(3 + 3 * i, native.y), 0);
    ivec4 d = texelFetch(metadata, ivec2(4 + 3 * i, native.y), 0);
    int pa = m.x + tdiv(d.x * sub.y, scale);
    int pc = m.y + tdiv(d.y * sub.y, scale);
    int u = a.z + tdiv(m.z * sub.y, scale) - left * pa + native.x * pa + tdiv(pa * sub.x, scale);
    int v = a.w + tdiv(m.w * sub.y, scale) - left * pc + native.x * pc + tdiv(pc * sub.x, scale);
    int colour = sample_layer(surface, a.y, u, v, filtering, native.y);
    if (colour < 0) return false;
    c = Candidate(colour, (a.y & 3) * 256 + 130 + i, 2 + i, ((window >> 5) & 1) & ((bldcnt >> (2 + i)) & 1),
                  (bldcnt >> (10 + i)) & 1, 1);
    return true;
}

// Finished rows and forced black are graded like every other pixel, so the
// GPU picture matches the software presentation of the same frame.
vec4 finish(ivec3 rgb) {
    if (graded == 1) {
        int index = (rgb.x >> 3) | ((rgb.y >> 3) << 5) | ((rgb.z >> 3) << 10);
        return vec4(texelFetch(grading, ivec2(index & 255, index >> 8), 0).rgb, 1.0);
    }
    return vec4(vec3(rgb) / 255.0, 1.0);
}

ivec3 compose(ivec4 t, ivec4 m0, ivec4 m1, ivec2 native, ivec2 sub) {
    Candidate top = unpack(t);
    Candidate second = unpack(texelFetch(second_plane, native, 0));
    int window = (t.z >> 8) & 63;
    int left = m0.y;
    int bldcnt = m0.z;
    int bldalpha = m0.w;
    // The two layers are written out (not a loop over i) so that each
    // fetches only from its own surface.
    Candidate c;
    if (layer_candidate(surface0, 0, native, sub, window, left, bldcnt, m1.y, c)) insert(top, second, c);
    if (layer_candidate(surface1, 1, native, sub, window, left, bldcnt, m1.y, c)) insert(top, second, c);
    int effect = (bldcnt >> 6) & 3;
    int evy = min(m1.x, 16);
    int r = red(top.colour), g = green6(top.colour), b = blue(top.colour);
    if ((effect == 1 || top.layer == 4) && top.first == 1 && second.valid == 1 && second.second == 1 &&
        !(top.layer == 4 && second.layer == 4)) {
        int eva = min(bldalpha & 31, 16);
        int evb = min((bldalpha >> 8) & 31, 16);
        r = min(31, (r * eva + red(second.colour) * evb + 8) >> 4);
        g = min(63, (g * eva + green6(second.colour) * evb + 8) >> 4);
        b = min(31, (b * eva + blue(second.colour) * evb + 8) >> 4);
    } else if (top.first == 1 && effect == 2) {
        r += ((31 - r) * evy + 8) >> 4;
        g += ((63 - g) * evy + 8) >> 4;
        b += ((31 - b) * evy + 8) >> 4;
    } else if (top.first == 1 && effect == 3) {
        r -= (r * evy + 7) >> 4;
        g -= (g * evy + 7) >> 4;
        b -= (b * evy + 7) >> 4;
    }
    int g5 = g >> 1;
    return ivec3((r << 3) | (r >> 2), (g5 << 3) | (g5 >> 2), (b << 3) | (b >> 2));
}

void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    if (source_size != output_size) {
        ivec2 q = source_size / output_size;
        ivec2 r = source_size - q * output_size;
        p = p * q + (p * r) / output_size;
    }
    ivec2 native = p / scale;
    int sx = p.x - native.x * scale;
    int sy = p.y - native.y * scale;
    ivec4 m0 = texelFetch(metadata, ivec2(0, native.y), 0);
    ivec4 m1 = texelFetch(metadata, ivec2(1, native.y), 0);
    ivec4 t = texelFetch(top_plane, native, 0);
    // Finished rows and forced black take the same path to the end: one
    // grading fetch per pixel.
    ivec3 rgb;
    if (m0.x == 2) {
        rgb = ivec3(t.w & 255, (t.w >> 8) & 255, (t.w >> 16) & 255);
    } else if ((t.z & (1 << 14)) != 0) {
        rgb = ivec3(0);
    } else {
        rgb = compose(t, m0, m1, native, ivec2(sx, sy));
    }
    result = finish(rgb);
}
)";

}  // namespace corvantel::hd_gpu_detail
