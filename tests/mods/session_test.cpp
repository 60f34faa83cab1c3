// The session mod interface: the session start, the session values and the
// host functions of the committed plug-ins.
#include <gtest/gtest.h>

#include <stdexcept>

#include "gba/ppu/ppu_hooks.h"
#include "mods/session/mod_session.h"
#include "mods_support.h"

using namespace mods_test;

namespace {

// The callbacks are plain functions with no state of their own, so they log here; the order of the
// entries is the order of the calls.
std::vector<std::string> g_calls;
void reset_callback() { g_calls.push_back("reset"); }
// Sets session values while it runs. If the session start cleared its values after the activations
// and not before them, the 1 and the 400 would be lost.
void activate_view() {
    g_calls.push_back("view");
    gba_mod_set_adaptive_view(1);
    gba_mod_set_view_width(400);
}
void activate_other() { g_calls.push_back("other"); }
void activate_throws() { throw std::runtime_error("plug-in failed"); }

// Gives each test one reset callback and three committed plug-ins, one of them with a null
// callback. The activation list has two uses: the session start calls its callbacks in list order,
// and the picture functions accept only the ids in it.
class ModSessionTest : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        g_calls.clear();
        session_reset_callbacks().push_back(reset_callback);
        catalog().session_resolution.plugin_activations = {{"a.view", "pkg", "f", activate_view},
                                                           {"b.none", "pkg", "g", nullptr},
                                                           {"c.other", "pkg", "h", activate_other}};
    }
    void TearDown() override {
        // The reset list and the PPU layers are not part of the catalog, so they are cleared here
        // by hand; otherwise a later test would run this callback or see an old picture pointer.
        session_reset_callbacks().clear();
        gba::clear_ppu_plugin_layers();
        CatalogTest::TearDown();
    }
};

}  // namespace

TEST_F(ModSessionTest, BeginSessionResetsThenActivatesInOrder) {
    // Both values differ from what a session start leaves (0 for the scale, -1 for replay
    // capture), so the checks below prove that they were reset.
    catalog().hd_scale = 4;
    catalog().replay_capture = 1;
    static const std::uint16_t plane[240 * 160] = {};
    // Set straight through the PPU hook, with no plug-in id involved; the session start must drop
    // a picture left over from before it.
    gba::set_ppu_plugin_backdrop(plane);
    gba_mod_begin_session();
    // "b.none" has no callback: it is passed over without a log entry and does not stop "c.other"
    // after it.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"reset", "view", "other"}));
    EXPECT_EQ(gba_mod_adaptive_view(), 1);
    EXPECT_EQ(gba_mod_view_width(), 400);
    EXPECT_EQ(gba_mod_hd_scale(), 0);
    EXPECT_EQ(gba_mod_replay_capture(), -1);
    EXPECT_EQ(gba::get_ppu_plugin_backdrop(), nullptr);
}

TEST_F(ModSessionTest, WithoutACatalogNothingHappens) {
    catalog().mods_enabled = false;
    // Set before the start so that a skipped reset shows: with mods off the 1 survives and no
    // callback runs.
    gba_mod_set_adaptive_view(1);
    gba_mod_begin_session();
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(gba_mod_adaptive_view(), 1);
}

TEST_F(ModSessionTest, ThrowingActivationPassesOn) {
    catalog().session_resolution.plugin_activations = {{"a.bad", "pkg", "f", activate_throws},
                                                       {"c.other", "pkg", "h", activate_other}};
    // The reset has already run when the activation throws, and the plug-ins after it are not
    // activated.
    EXPECT_THROW(gba_mod_begin_session(), std::runtime_error);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"reset"}));
}

// A width is 0 or 240 to 65535, a scale of 64 is the last one accepted, and replay capture takes 0
// or 1. The setter answers 1 when it stores and 0 when it refuses.
TEST_F(ModSessionTest, SessionValueRanges) {
    struct Case {
        std::int32_t (*set)(std::uint32_t);
        std::int32_t (*get)();
        std::uint32_t value;
        bool stored;
    } cases[] = {
        {gba_mod_set_view_width, gba_mod_view_width, 0, true},
        {gba_mod_set_view_width, gba_mod_view_width, 240, true},
        {gba_mod_set_view_width, gba_mod_view_width, 65535, true},
        {gba_mod_set_view_width, gba_mod_view_width, 1, false},
        {gba_mod_set_view_width, gba_mod_view_width, 239, false},
        {gba_mod_set_view_width, gba_mod_view_width, 65536, false},
        {gba_mod_set_hd_scale, gba_mod_hd_scale, 64, true},
        {gba_mod_set_hd_scale, gba_mod_hd_scale, 65, false},
        {gba_mod_set_replay_capture, gba_mod_replay_capture, 0, true},
        {gba_mod_set_replay_capture, gba_mod_replay_capture, 1, true},
        {gba_mod_set_replay_capture, gba_mod_replay_capture, 2, false},
        {gba_mod_set_replay_capture, gba_mod_replay_capture, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        // The rows build on each other: a refused value must leave the one before it in place. The
        // widths 1, 239 and 65536 all leave 65535. The last row, 0xFFFFFFFF, would read back as
        // -1, the value a session start leaves, but is refused as an input.
        std::int32_t before = c.get();
        EXPECT_EQ(c.set(c.value), c.stored ? 1 : 0) << c.value;
        EXPECT_EQ(c.get(), c.stored ? static_cast<std::int32_t>(c.value) : before) << c.value;
    }
}

TEST_F(ModSessionTest, PicturesOnlyFromCommittedPlugins) {
    // Static because the hook keeps the pointer and not a copy, as the next check shows; the
    // pixels must outlive their use.
    static const std::uint16_t plane[240 * 160] = {};
    EXPECT_EQ(gba_mod_set_backdrop("a.view", plane), 1);
    EXPECT_EQ(gba::get_ppu_plugin_backdrop(), plane);
    gba_mod_clear_backdrop();
    EXPECT_EQ(gba::get_ppu_plugin_backdrop(), nullptr);
    // The id must match a committed activation exactly, including case. These four refusals also
    // leave the backdrop cleared.
    EXPECT_EQ(gba_mod_set_backdrop("registered.but.unclaimed", plane), 0);
    EXPECT_EQ(gba_mod_set_backdrop("A.VIEW", plane), 0);
    EXPECT_EQ(gba_mod_set_backdrop(nullptr, plane), 0);
    EXPECT_EQ(gba_mod_set_backdrop("a.view", nullptr), 0);
    EXPECT_EQ(gba::get_ppu_plugin_backdrop(), nullptr);

    gba::PpuPluginLayer layer{};
    layer.version = 9;
    EXPECT_EQ(gba_mod_set_layer("a.view", &layer), 1);
    // The same address comes back, so a plug-in must keep its layer alive until it is cleared.
    // Here the layer is a local, cleared before the test returns.
    EXPECT_EQ(gba::get_ppu_plugin_layer(), &layer);
    // Each bad copy differs from the accepted layer in one field, so the refusal can only come
    // from that field. The accepted layer stays set throughout.
    gba::PpuPluginLayer bad = layer;
    bad.version = 8;
    EXPECT_EQ(gba_mod_set_layer("a.view", &bad), 0);
    bad = layer;
    bad.half_width = 241;
    EXPECT_EQ(gba_mod_set_layer("a.view", &bad), 0);
    EXPECT_EQ(gba::get_ppu_plugin_layer(), &layer);
    gba_mod_clear_layer();
    EXPECT_EQ(gba::get_ppu_plugin_layer(), nullptr);
}

TEST_F(ModSessionTest, OptionValuesAndAssetPathsOfTheCommittedChoice) {
    catalog().session_option_values["pkg"]["f"]["speed"] = "5";
    catalog().session_asset_paths["pkg"]["bank"] = "/data/bank.bin";
    // The value is found by package, feature and option together. A miss at any of these levels,
    // or a null package, gives null and not an empty string.
    EXPECT_STREQ(gba_mod_option_value("pkg", "f", "speed"), "5");
    EXPECT_EQ(gba_mod_option_value("pkg", "f", "other"), nullptr);
    EXPECT_EQ(gba_mod_option_value("pkg", "g", "speed"), nullptr);
    EXPECT_EQ(gba_mod_option_value(nullptr, "f", "speed"), nullptr);
    EXPECT_STREQ(gba_mod_asset_path("pkg", "bank"), "/data/bank.bin");
    EXPECT_EQ(gba_mod_asset_path("pkg", "art"), nullptr);
    EXPECT_EQ(gba_mod_asset_path(nullptr, "bank"), nullptr);
}

TEST_F(ModSessionTest, BuiltInAdaptiveViewFollowsItsClaim) {
    session_reset_callbacks().push_back(adaptive_view_session_reset);
    catalog().session_resolution.plugin_activations = {
        {kAdaptiveViewPluginId, "pkg", "f", adaptive_view_plugin_activate}};
    gba_mod_begin_session();
    EXPECT_EQ(gba_mod_adaptive_view(), 1);
    // With the claim gone nothing sets the view in the second session, so the 1 from the first
    // must not carry over.
    catalog().session_resolution.plugin_activations.clear();
    gba_mod_begin_session();
    EXPECT_EQ(gba_mod_adaptive_view(), 0);
}
