// Cost of 256 mod cheat codes per frame against the frame's 16.74 ms, with
// the session's writer: the console bus's own read16/write8/write16.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "gba/console/console.h"
#include "mods/cheats/codebreaker.h"

int main() {
    gba::Console console;
    gba::GbaBus& bus = console.bus();
    // A mix like real cheat lists: writes, adds, conditions, a slide and a fill.
    std::vector<std::string> lines;
    char t[32];
    for (int i = 0; i < 240; ++i) {
        // The six forms rotate, giving 40 lines of each. Addresses step by two and so stay even: i
        // = 7 yields "E200000E 0001".
        const char* forms[] = {"8%07X 0063", "E%07X 0001", "7%07X 0000", "2%07X 0100", "3%07X 00FF", "6%07X FFFE"};
        std::snprintf(t, sizeof t, forms[i % 6], 0x02000000 + 2 * i);
        lines.push_back(t);
    }
    // These six lines bring the list to 246, and the loop below pads it with ten more to reach
    // 256.
    lines.push_back("82000400 0001");
    lines.push_back("43000000 0001");
    lines.push_back("00010010 0002");  // 16 writes
    lines.push_back("53000100 0006");
    lines.push_back("11223344 5566");
    lines.push_back("778899AA BBCC");
    while (lines.size() < 256) lines.push_back("83000200 1234");
    std::vector<CodeBreakerCode> codes;
    std::string error;
    if (!parse_codebreaker_codes(lines, &codes, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // gba_mod_apply_cheats takes just the writer, so the codes reach it through this shared list,
    // which must be filled before the timed loop.
    mod_active_cheats().push_back({"bench", "all", codes});

    // The lambdas capture nothing; the bus travels as the untyped first member and each lambda
    // casts it back, so that pointer must be a GbaBus.
    const CheatWriter writer{
        &bus,
        [](void* b, std::uint32_t a) { return static_cast<std::uint16_t>(static_cast<gba::GbaBus*>(b)->read16(a)); },
        [](void* b, std::uint32_t a, std::uint8_t v) { static_cast<gba::GbaBus*>(b)->write8(a, v); },
        [](void* b, std::uint32_t a, std::uint16_t v) { static_cast<gba::GbaBus*>(b)->write16(a, v); },
    };
    const int frames = 20000;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) gba_mod_apply_cheats(writer);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    const double per_frame = ns / frames;
    // A frame is 280,896 cycles of a 16,777,216 Hz clock, about 16,742,706 ns. A cost of 167,427
    // ns would print as 1%.
    const double frame_ns = 280896.0 / 16777216.0 * 1e9;
    std::printf("mod cheats: %zu lines, %zu codes: %.0f ns per frame = %.3f%% of a frame\n", lines.size(), codes.size(),
                per_frame, 100.0 * per_frame / frame_ns);
    return 0;
}
