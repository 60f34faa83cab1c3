// The two GLSL 1.30 programs. Every product stays within signed 32 bits for
// frames that pass packing; divisions truncate toward zero explicitly, since
// GLSL leaves negative integer division to the driver.
//
// Each native row is its own quad: the vertex program reads the row's
// metadata once and hands it to the fragments as flat values, with PB and PD
// split so that a fragment needs no metadata fetch and, outside a halved
// target, no integer division (a software rasteriser turns each into one
// scalar division per lane).
#include "host/gpu/hd_gpu_detail.h"

namespace corvantel::hd_gpu_detail {

// Draws a frame on the GPU from the planes that pack_frame lays out. The vertex program places one
// strip per native row and passes that row's metadata on; the fragment program finds the native
// pixel and the position inside it, then either unpacks a finished colour, gives black, or
// composes. Composing merges the two affine layers into the packed front and behind candidates,
// blends the winners and widens the result to 8 bits. The flat variables must agree in name and
// type between the two strings, and the texel positions with the packing.
const char* const kVertexSource = R"(#version 130
uniform isampler2D metadata;
uniform ivec2 source_size;
uniform ivec2 output_size;
uniform int scale;
flat out ivec4 row_blend;  // kind, BLDCNT, BLDALPHA, EVY capped at 16
flat out ivec4 row_where;  // native row, filtering, left offset, 0
flat out ivec4 row_bg2[3];
flat out ivec4 row_bg3[3];
flat out float inverse_scale;

// PB and PD split as q * scale + r (both truncated toward zero), so that the
// fragments can form PB * sy / scale as q * sy + r * sy / scale.
ivec2 split(int b) {
    int q = abs(b) / scale;
    q = b < 0 ? -q : q;
    return ivec2(q, b - q * scale);
}

// (enabled, control, reference x, reference y), (PA, PC, dPA, dPC),
// (PB split, PD split).
void layer(int i, int native_y, out ivec4 terms[3]) {
    ivec4 a = texelFetch(metadata, ivec2(2 + 3 * i, native_y), 0);
    ivec4 m = texelFetch(metadata, ivec2(3 + 3 * i, native_y), 0);
    ivec4 d = texelFetch(metadata, ivec2(4 + 3 * i, native_y), 0);
    terms[0] = a;
    terms[1] = ivec4(m.x, m.y, d.x, d.y);
    terms[2] = ivec4(split(m.z), split(m.w));
}

void main() {
    // Native row n covers output rows ceil(n * O / H) up to ceil((n + 1) * O / H).
    int row = gl_VertexID / 6;
    int corner = gl_VertexID - row * 6;
    // Two triangles (0, 1, 2) and (1, 3, 2) over the strip of this row.
    int cx = (corner == 1 || corner == 3 || corner == 4) ? 1 : 0;
    int cy = (corner == 2 || corner == 4 || corner == 5) ? 1 : 0;
    int rows = source_size.y / scale;
    int edge = ((row + cy) * output_size.y + rows - 1) / rows;
    gl_Position = vec4(float(cx) * 2.0 - 1.0, float(edge) / float(output_size.y) * 2.0 - 1.0, 0.0, 1.0);
    ivec4 m0 = texelFetch(metadata, ivec2(0, row), 0);
    ivec4 m1 = texelFetch(metadata, ivec2(1, row), 0);
    row_blend = ivec4(m0.x, m0.z, m0.w, min(m1.x, 16));
    row_where = ivec4(row, m1.y, m0.y, 0);
    layer(0, row, row_bg2);
    layer(1, row, row_bg3);
    inverse_scale = 1.0 / float(scale);
}
)";

// Candidates are ranked by key, lower in front, and a tie keeps the one already there. An affine
// layer's key is its two low control bits times 256, plus 130 + i, so with 1 in those bits BG2
// gets 386 and BG3 387, and BG2 wins. Filtering weights four texels to a sum of 65536; with both
// fractions at 128, channel values 31, 31, 0, 0 give (1015808 + 32768) >> 16 = 16. When a
// neighbour has index 0 or lies past an unwrapped edge, the nearest texel is used alone, so
// transparent entries add no colour.
const char* const kFragmentSource = R"(#version 130
uniform isampler2D top_plane;
uniform isampler2D second_plane;
uniform usampler2D palette_plane;
uniform usampler2D surface0;
uniform usampler2D surface1;
uniform sampler2D grading;
uniform ivec2 source_size;
uniform ivec2 output_size;
uniform int scale;
uniform int graded;
flat in ivec4 row_blend;
flat in ivec4 row_where;
flat in ivec4 row_bg2[3];
flat in ivec4 row_bg3[3];
flat in float inverse_scale;
out vec4 result;

struct Candidate { int colour; int key; int layer; int first; int second; int valid; };

// a / scale for 0 <= a < 2^23: a float estimate off by at most one, then
// put right with the remainder.
int div_scale(int a) {
    int q = int(float(a) * inverse_scale);
    int r = a - q * scale;
    if (r < 0) q -= 1;
    if (r >= scale) q += 1;
    return q;
}

int tdiv_scale(int a) {
    int q = div_scale(abs(a));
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
bool layer_candidate(usampler2D surface, int i, ivec4 terms[3], int native_x, int sx, int sy, int window,
                     int bldcnt, out Candidate c) {
    c = Candidate(0, 0, 0, 0, 0, 0);
    ivec4 a = terms[0];
    if (a.x == 0 || ((window >> (2 + i)) & 1) == 0) return false;
    ivec4 m = terms[1];
    ivec4 b = terms[2];
    int pa = m.x + tdiv_scale(m.z * sy);
    int pc = m.y + tdiv_scale(m.w * sy);
    int left = row_where.z;
    int u = a.z + b.x * sy + tdiv_scale(b.y * sy) - left * pa + native_x * pa + tdiv_scale(pa * sx);
    int v = a.w + b.z * sy + tdiv_scale(b.w * sy) - left * pc + native_x * pc + tdiv_scale(pc * sx);
    int colour = sample_layer(surface, a.y, u, v, row_where.y, row_where.x);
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

ivec3 compose(ivec4 t, int native_x, int sx, int sy) {
    ivec2 native = ivec2(native_x, row_where.x);
    Candidate top = unpack(t);
    Candidate second = unpack(texelFetch(second_plane, native, 0));
    int window = (t.z >> 8) & 63;
    int bldcnt = row_blend.y;
    int bldalpha = row_blend.z;
    // The two layers are written out (not a loop over i) so that each
    // fetches only from its own surface.
    Candidate c;
    if (layer_candidate(surface0, 0, row_bg2, native_x, sx, sy, window, bldcnt, c)) insert(top, second, c);
    if (layer_candidate(surface1, 1, row_bg3, native_x, sx, sy, window, bldcnt, c)) insert(top, second, c);
    int effect = (bldcnt >> 6) & 3;
    int evy = row_blend.w;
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
    int native_x = div_scale(p.x);
    int sx = p.x - native_x * scale;
    int sy = p.y - row_where.x * scale;
    ivec4 t = texelFetch(top_plane, ivec2(native_x, row_where.x), 0);
    // Finished rows and forced black take the same path to the end: one
    // grading fetch per pixel.
    ivec3 rgb;
    if (row_blend.x == 2) {
        rgb = ivec3(t.w & 255, (t.w >> 8) & 255, (t.w >> 16) & 255);
    } else if ((t.z & (1 << 14)) != 0) {
        rgb = ivec3(0);
    } else {
        rgb = compose(t, native_x, sx, sy);
    }
    result = finish(rgb);
}
)";

}  // namespace corvantel::hd_gpu_detail
