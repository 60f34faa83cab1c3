// The session's calls into run-time healing: start-up once with the cache
// root, the cartridge's SHA-1 and the loaded BIOS, the stop once at the end
// of the run; empty slots leave healing off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/game_run_options.h"
#include "gba/cart/bios_image.h"
#include "host/config/run_options.h"
#include "host/session/selfheal_slots.h"
#include "host/session/session_runner.h"
#include "session_program_support.h"

namespace session_test {
namespace {

struct Seen {
    int inits = 0;
    int shutdowns = 0;
    int shutdowns_at_init = -1;
    std::string root, sha1;
    bool bios_loaded = false;
};
Seen g_seen;

void fake_init(const std::string& root, const std::string& sha1, const gba::BiosImage* bios) {
    ++g_seen.inits;
    g_seen.shutdowns_at_init = g_seen.shutdowns;
    g_seen.root = root;
    g_seen.sha1 = sha1;
    g_seen.bios_loaded = bios && bios->loaded;
}
void fake_shutdown() { ++g_seen.shutdowns; }

// Also when the session leaves before its loop (a replay refused beside the
// debug server): a worker left running would end the process badly.
TEST(SessionSelfHealSlotsTest, StartUpAndStopAreCalledOnceEach) {
    struct Case {
        std::vector<std::string> extra;
        int code;
    };
    const Case cases[] = {{{}, 0}, {{"--tcp", "1", "--replay-diagnostic", "missing.rec"}, 2}};
    for (const Case& c : cases) {
        WorkDir dir;
        const std::string cart = fixture("cart_vblank_counter.gba");
        std::vector<std::string> args = {"OrrivaneQuenlo",
                                         "--bios",
                                         fixture("test_bios.bin"),
                                         "--bios-sha1",
                                         sha1_of(fixture("test_bios.bin")),
                                         "--rom",
                                         cart,
                                         "--rom-sha1",
                                         sha1_of(cart),
                                         "--save",
                                         (dir / "default.sav").string(),
                                         "--frames",
                                         "2"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        g_seen = Seen{};
        g_host_selfheal_slots.init = fake_init;
        g_host_selfheal_slots.shutdown = fake_shutdown;
        const corvantel::RunOptions options = corvantel::make_game_run_options();
        const int code = corvantel::run_game(static_cast<int>(argv.size()), argv.data(), options);
        g_host_selfheal_slots = HostSelfHealSlots{};
        EXPECT_EQ(code, c.code) << c.extra.size();
        EXPECT_EQ(g_seen.inits, 1) << c.extra.size();
        EXPECT_EQ(g_seen.shutdowns, 1) << c.extra.size();
        EXPECT_EQ(g_seen.shutdowns_at_init, 0);
        EXPECT_EQ(g_seen.root, "quenlo_cache");
        EXPECT_EQ(g_seen.sha1, sha1_of(cart));
        EXPECT_TRUE(g_seen.bios_loaded);
    }
}

}  // namespace
}  // namespace session_test
