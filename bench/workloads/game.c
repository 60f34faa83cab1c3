/* Game-shaped workload, the game logic (Thumb, in ROM): a scrolling terrain
   with eight bouncing balls that dent it, turned every frame into the scene
   the ARM renderer in IWRAM draws into the hidden mode-4 page, which is
   shown at the next VBlank. All state lives at fixed EWRAM addresses, so
   the image needs no data section. */
#include <stdint.h>

struct scene {
    uint8_t top[240];    /* row where the ground starts, 0..160 */
    uint8_t colour[240]; /* ground colour index */
};

struct ball {
    int32_t x, y, vx, vy; /* 8.8 fixed point */
};

struct state {
    uint32_t frame;
    uint32_t seed;
    struct ball balls[8];
    uint8_t terrain[256];
};

#define SCENE ((struct scene*)0x02000100)
#define STATE ((struct state*)0x02000400)
#define DISPCNT (*(volatile uint16_t*)0x04000000)
#define PALETTE ((volatile uint16_t*)0x05000000)

void game_render_frame(struct scene* scene, volatile uint16_t* page);
void game_wait_vblank(void);

static uint32_t next_random(struct state* s) {
    s->seed = s->seed * 1664525u + 1013904223u;
    return s->seed >> 16;
}

static void start(struct state* s) {
    s->frame = 0;
    s->seed = 12345;
    PALETTE[0] = 0;
    PALETTE[1] = 0x7E8C; /* sky */
    for (uint32_t i = 2; i < 256; ++i) PALETTE[i] = (uint16_t)((i << 2) | ((i >> 3) << 5) | ((255 - i) << 7));
    int32_t h = 100;
    for (uint32_t x = 0; x < 256; ++x) {
        h += (int32_t)(next_random(s) & 7) - 3;
        if (h < 60) h = 60;
        if (h > 150) h = 150;
        s->terrain[x] = (uint8_t)h;
    }
    for (uint32_t i = 0; i < 8; ++i) {
        s->balls[i].x = (int32_t)(((next_random(s) & 127) + 56) << 8);
        s->balls[i].y = (int32_t)((next_random(s) & 63) << 8);
        s->balls[i].vx = (int32_t)(next_random(s) & 511) - 256;
        s->balls[i].vy = 0;
    }
}

static void move_balls(struct state* s) {
    for (uint32_t i = 0; i < 8; ++i) {
        struct ball* b = &s->balls[i];
        b->vy += 24; /* gravity */
        b->x += b->vx;
        b->y += b->vy;
        if (b->x < 0) {
            b->x = -b->x;
            b->vx = -b->vx;
        }
        if (b->x >= 240 << 8) {
            b->x = (2 * (239 << 8)) - b->x;
            b->vx = -b->vx;
        }
        const int32_t ground = s->terrain[((uint32_t)(b->x >> 8) + s->frame) & 255] << 8;
        if (b->y > ground) {
            b->y = ground;
            b->vy = -(b->vy * 7 >> 3);
        }
    }
}

static void build_scene(const struct state* s, struct scene* out) {
    for (uint32_t x = 0; x < 240; ++x) {
        const uint32_t at = (x + s->frame) & 255;
        int32_t top = s->terrain[at];
        uint32_t colour = 2 + (at & 63);
        for (uint32_t i = 0; i < 8; ++i) {
            const int32_t dx = (s->balls[i].x >> 8) - (int32_t)x;
            if (dx > -6 && dx < 6) {
                const int32_t ball_top = (s->balls[i].y >> 8) - 12 + (dx < 0 ? -dx : dx);
                if (ball_top < top) {
                    top = ball_top;
                    colour = 128 + 16 * i;
                }
            }
        }
        if (top < 0) top = 0;
        if (top > 160) top = 160;
        out->top[x] = (uint8_t)top;
        out->colour[x] = (uint8_t)colour;
    }
}

__attribute__((noreturn)) void game_main(void) {
    struct state* s = STATE;
    start(s);
    DISPCNT = 0x0404; /* mode 4, BG2, page 0 shown */
    for (;;) {
        move_balls(s);
        build_scene(s, SCENE);
        volatile uint16_t* hidden = (DISPCNT & 0x10) ? (volatile uint16_t*)0x06000000 : (volatile uint16_t*)0x0600A000;
        game_render_frame(SCENE, hidden);
        game_wait_vblank();
        DISPCNT ^= 0x10;
        ++s->frame;
    }
}
