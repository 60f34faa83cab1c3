// Mod state providers: registration rules, the "MODS" payload, its checks,
// and a round trip through a whole snapshot container.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/snapshot/snapshot.h"
#include "diagnostics/snapshot/snapshot_mods.h"
#include "diagnostics/snapshot_machine.h"
#include "mods/providers/mod_state_registry.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A provider whose state is a byte list; check and load can be told to
// read short, and load records what it received.
struct Fake {
    Bytes state;
    Bytes loaded;
    int check_short = 0;  // bytes left unread by check
    bool check_ok = true;
    const char* check_message = nullptr;
    bool save_ok = true;
    int checks = 0;

    static bool save(void* u, std::vector<std::uint8_t>* out, std::string* error) {
        auto* f = static_cast<Fake*>(u);
        if (!f->save_ok) {
            if (error) *error = "fake: cannot save";
            return false;
        }
        *out = f->state;
        return true;
    }
    static bool check(void* u, SnapshotReader* in, std::string* error) {
        auto* f = static_cast<Fake*>(u);
        ++f->checks;
        const std::size_t n = in->remaining() - std::min<std::size_t>(in->remaining(), f->check_short);
        for (std::size_t i = 0; i < n; ++i) in->read_u8();
        if (f->check_message && error) *error = f->check_message;
        return f->check_ok;
    }
    static void load(void* u, SnapshotReader* in) {
        auto* f = static_cast<Fake*>(u);
        f->loaded.assign(in->cur, in->end);
        in->cur = in->end;
    }
    ModStateProvider record(const char* id, std::uint32_t schema = 1) {
        ModStateProvider p;
        p.id = id;
        p.schema_version = schema;
        p.user_data = this;
        p.save = save;
        p.check = check;
        p.load = load;
        return p;
    }
};

SnapshotReader over(const Bytes& b) { return SnapshotReader::over(b.data(), b.size()); }

void put(Bytes& b, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// One provider record of a section, by hand.
void record(Bytes& b, const std::string& id, std::uint32_t schema, const Bytes& payload) {
    put(b, id.size(), 2);
    b.insert(b.end(), id.begin(), id.end());
    put(b, schema, 4);
    put(b, payload.size(), 4);
    b.insert(b.end(), payload.begin(), payload.end());
}

Bytes header(std::uint32_t format, std::uint32_t count) {
    Bytes b;
    put(b, format, 4);
    put(b, count, 4);
    return b;
}

TEST(ModStateRegistryTest, RegistrationRulesInOrder) {
    Fake f;
    struct Case {
        std::string id;
        bool ok;
    };
    const Case ids[] = {
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"", false},
        {"Upper", false},
        {"-lead", false},
        {".lead", false},
        {"_lead", false},
        {"9.a-b_c", true},
        {"a/b", false},
        {"a b", false},
        {"a\x80", false},
        {"z", true},
    };
    for (const Case& c : ids) {
        ModStateRegistry r;
        std::string error;
        ModStateProvider p = f.record(c.id.c_str());
        EXPECT_EQ(r.register_provider(&p, &error), c.ok) << c.id;
        EXPECT_EQ(error, c.ok ? "" : "mod state: invalid provider registration") << c.id;
    }
    ModStateRegistry r;
    std::string error;
    EXPECT_FALSE(r.register_provider(nullptr, &error));
    EXPECT_EQ(error, "mod state: invalid provider registration");
    for (int missing = 0; missing < 3; ++missing) {
        ModStateProvider p = f.record("cb");
        if (missing == 0) p.save = nullptr;
        if (missing == 1) p.check = nullptr;
        if (missing == 2) p.load = nullptr;
        error.clear();
        EXPECT_FALSE(r.register_provider(&p, &error));
        EXPECT_EQ(error, "mod state: invalid provider registration");
    }
    // The id is copied: the caller's text may change afterwards.
    char id[] = "same";
    ModStateProvider p = f.record(id);
    EXPECT_TRUE(r.register_provider(&p, &error));
    std::strcpy(id, "othr");
    ModStateProvider again = f.record("same");
    EXPECT_FALSE(r.register_provider(&again, &error));
    EXPECT_EQ(error, "mod state: duplicate provider id");
    ModStateProvider other = f.record("othr");
    EXPECT_TRUE(r.register_provider(&other, nullptr));

    // Limit before the id check; the closed check before everything.
    ModStateRegistry full;
    std::vector<std::string> names;
    for (int i = 0; i < 33; ++i) names.push_back("p" + std::to_string(i));
    for (int i = 0; i < 32; ++i) {
        ModStateProvider q = f.record(names[i].c_str());
        ASSERT_TRUE(full.register_provider(&q, nullptr));
    }
    ModStateProvider bad = f.record("BAD");
    EXPECT_FALSE(full.register_provider(&bad, &error));
    EXPECT_EQ(error, "mod state: provider limit reached");
    Bytes out;
    EXPECT_TRUE(full.write_section(out, nullptr));
    EXPECT_FALSE(full.register_provider(&bad, &error));
    EXPECT_EQ(error, "mod state: registration is closed after first snapshot");
}

TEST(ModStateRegistryTest, AFailedWriteOrAPreflightClosesRegistration) {
    Fake f;
    f.save_ok = false;
    ModStateRegistry r;
    ModStateProvider p = f.record("one");
    ASSERT_TRUE(r.register_provider(&p, nullptr));
    Bytes out;
    std::string error;
    EXPECT_FALSE(r.write_section(out, &error));
    EXPECT_EQ(error, "fake: cannot save");
    ModStateProvider q = f.record("two");
    EXPECT_FALSE(r.register_provider(&q, &error));
    EXPECT_EQ(error, "mod state: registration is closed after first snapshot");

    ModStateRegistry s;
    EXPECT_TRUE(s.preflight_section(over(header(1, 0)), nullptr));
    EXPECT_FALSE(s.register_provider(&q, &error));
    EXPECT_EQ(error, "mod state: registration is closed after first snapshot");
}

TEST(ModStateRegistryTest, SectionLayoutAndRoundTrip) {
    Fake a, b;
    a.state = {1, 2, 3};
    ModStateRegistry r;
    ModStateProvider pa = a.record("alpha", 7), pb = b.record("b.2", 0xA1B2C3D4);
    ASSERT_TRUE(r.register_provider(&pa, nullptr));
    ASSERT_TRUE(r.register_provider(&pb, nullptr));
    Bytes out;
    ASSERT_TRUE(r.write_section(out, nullptr));
    Bytes expected = header(1, 2);
    record(expected, "alpha", 7, {1, 2, 3});
    record(expected, "b.2", 0xA1B2C3D4, {});
    EXPECT_EQ(out, expected);

    std::string error;
    EXPECT_TRUE(r.preflight_section(over(out), &error)) << error;
    EXPECT_TRUE(a.loaded.empty()) << "a preflight changes no state";
    EXPECT_TRUE(r.apply_section(over(out), &error));
    EXPECT_EQ(a.loaded, (Bytes{1, 2, 3}));
}

TEST(ModStateRegistryTest, PayloadLimit) {
    Fake f;
    f.state.assign(0x400000, 0x5A);
    ModStateRegistry r;
    ModStateProvider p = f.record("big");
    ASSERT_TRUE(r.register_provider(&p, nullptr));
    Bytes out;
    std::string error;
    ASSERT_TRUE(r.write_section(out, &error)) << error;
    EXPECT_EQ(out.size(), 8u + 2 + 3 + 4 + 4 + 0x400000);
    EXPECT_TRUE(r.preflight_section(over(out), &error)) << error;
    EXPECT_TRUE(r.apply_section(over(out), &error));
    EXPECT_EQ(f.loaded.size(), 0x400000u);

    f.state.push_back(0);
    out.clear();
    EXPECT_FALSE(r.write_section(out, &error));
    EXPECT_EQ(error, "mod state: provider payload too large");

    // A section that declares one byte more than the limit is refused too.
    Bytes huge = header(1, 1);
    record(huge, "big", 1, Bytes(0x400001, 0));
    EXPECT_FALSE(r.preflight_section(over(huge), &error));
    EXPECT_EQ(error, "mod state: invalid provider payload length");
}

TEST(ModStateRegistryTest, SectionRefusals) {
    Fake a, b;
    ModStateRegistry r;
    ModStateProvider pa = a.record("alpha", 1), pb = b.record("beta", 2);
    ASSERT_TRUE(r.register_provider(&pa, nullptr));
    ASSERT_TRUE(r.register_provider(&pb, nullptr));
    auto section = [](std::vector<std::pair<std::string, std::uint32_t>> list, Bytes tail = {}) {
        Bytes s = header(1, static_cast<std::uint32_t>(list.size()));
        for (auto& [id, schema] : list) record(s, id, schema, {});
        s.insert(s.end(), tail.begin(), tail.end());
        return s;
    };
    Bytes long_id = header(1, 2);
    put(long_id, 65, 2);
    long_id.insert(long_id.end(), 65, 'a');
    Bytes short_id = header(1, 2);
    put(short_id, 5, 2);
    short_id.insert(short_id.end(), {'a', 'l'});
    Bytes short_payload = header(1, 2);
    put(short_payload, 5, 2);
    for (char c : std::string("alpha")) short_payload.push_back(static_cast<std::uint8_t>(c));
    put(short_payload, 1, 4);
    put(short_payload, 10, 4);
    short_payload.insert(short_payload.end(), 9, 0);
    Bytes no_schema = header(1, 2);
    put(no_schema, 5, 2);
    for (char c : std::string("alpha")) no_schema.push_back(static_cast<std::uint8_t>(c));
    put(no_schema, 1, 2);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    const Case cases[] = {
        {"empty", {}, "mod state: catalog format or provider count mismatch"},
        {"short header", Bytes{1, 0, 0, 0, 2, 0, 0}, "mod state: catalog format or provider count mismatch"},
        {"format 2", header(2, 2), "mod state: catalog format or provider count mismatch"},
        {"count 1", section({{"alpha", 1}}), "mod state: catalog format or provider count mismatch"},
        {"count 3", header(1, 3), "mod state: catalog format or provider count mismatch"},
        {"no id length", header(1, 2), "mod state: invalid provider id in snapshot"},
        {"id of 65", long_id, "mod state: invalid provider id in snapshot"},
        {"id cut short", short_id, "mod state: invalid provider id in snapshot"},
        {"payload cut short", short_payload, "mod state: invalid provider payload length"},
        {"no schema", no_schema, "mod state: invalid provider payload length"},
        {"order swapped", section({{"beta", 2}, {"alpha", 1}}), "mod state: provider catalog/schema mismatch"},
        {"schema differs", section({{"alpha", 1}, {"beta", 3}}), "mod state: provider catalog/schema mismatch"},
        {"trailing byte", section({{"alpha", 1}, {"beta", 2}}, {0}), "mod state: trailing data in MODS section"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(r.preflight_section(over(c.bytes), &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        EXPECT_FALSE(r.preflight_section(over(c.bytes), nullptr)) << c.name;
    }
    std::string error;
    EXPECT_TRUE(r.preflight_section(over(section({{"alpha", 1}, {"beta", 2}})), &error)) << error;
}

TEST(ModStateRegistryTest, CheckMustAcceptAndConsumeItsPayload) {
    Fake f;
    f.state = {9, 8, 7, 6};
    ModStateRegistry r;
    ModStateProvider p = f.record("one");
    ASSERT_TRUE(r.register_provider(&p, nullptr));
    Bytes out;
    ASSERT_TRUE(r.write_section(out, nullptr));
    std::string error;

    f.check_short = 1;
    EXPECT_FALSE(r.preflight_section(over(out), &error));
    EXPECT_EQ(error, "mod state: provider payload rejected");

    f.check_short = 0;
    f.check_ok = false;
    error.clear();
    EXPECT_FALSE(r.preflight_section(over(out), &error));
    EXPECT_EQ(error, "mod state: provider payload rejected");

    f.check_message = "one: bad magic";
    error.clear();
    EXPECT_FALSE(r.preflight_section(over(out), &error));
    EXPECT_EQ(error, "one: bad magic");
}

TEST(ModStateRegistryDeathTest, ApplyThatLeavesBytesUnreadAborts) {
    Fake f;
    f.state = {1, 2};
    ModStateRegistry r;
    ModStateProvider p = f.record("one");
    p.load = [](void*, SnapshotReader* in) { in->read_u8(); };
    ASSERT_TRUE(r.register_provider(&p, nullptr));
    Bytes out;
    ASSERT_TRUE(r.write_section(out, nullptr));
    ASSERT_TRUE(r.preflight_section(over(out), nullptr));
    EXPECT_DEATH(r.apply_section(over(out), nullptr), "");
}

// The container with the registry's section operations installed.
class ModsSectionContainerTest : public ::testing::Test {
protected:
    void SetUp() override { install_mod_state_registry(); }
    void TearDown() override { set_mod_state_section_ops({}); }
    snapshot_test::Machine m;
};

TEST_F(ModsSectionContainerTest, ProviderStateTravelsWithTheMachine) {
    Fake f;
    f.state = {0xDE, 0xAD, 0xBE, 0xEF};
    ModStateRegistry r;
    ModStateProvider p = f.record("orrivane.test", 3);
    ASSERT_TRUE(r.register_provider(&p, nullptr));
    SnapshotContext ctx = m.context();
    ctx.mods = &r;
    m.fill(1);
    Bytes image;
    std::string error;
    ASSERT_TRUE(write_snapshot(image, ctx, error)) << error;
    const auto before = m.image();
    m.fill(2);
    f.state.clear();
    ASSERT_TRUE(read_snapshot(image.data(), image.size(), ctx, error)) << error;
    EXPECT_TRUE(m.image() == before);
    EXPECT_EQ(f.loaded, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    EXPECT_EQ(f.checks, 1);

    // Nine sections, "MODS" last.
    EXPECT_EQ(image[48] | image[49] << 8, 9);
    Bytes section = header(1, 1);
    record(section, "orrivane.test", 3, {0xDE, 0xAD, 0xBE, 0xEF});
    ASSERT_GE(image.size(), section.size());
    EXPECT_TRUE(std::equal(section.begin(), section.end(), image.end() - static_cast<std::ptrdiff_t>(section.size())));

    // Without the section the container is refused for a registry with providers.
    SnapshotContext plain = m.context();
    Bytes without;
    ASSERT_TRUE(write_snapshot(without, plain, error));
    EXPECT_FALSE(read_snapshot(without.data(), without.size(), ctx, error));
    EXPECT_EQ(error, "snapshot: missing MODS section for active mod catalog");

    // A refused provider refuses the container with its own message and the machine stays.
    f.check_message = "orrivane.test: stale";
    f.check_ok = false;
    m.fill(3);
    const auto third = m.image();
    EXPECT_FALSE(read_snapshot(image.data(), image.size(), ctx, error));
    EXPECT_EQ(error, "orrivane.test: stale");
    EXPECT_TRUE(m.image() == third);
}

TEST_F(ModsSectionContainerTest, EmptyRegistryWritesNoSectionAndAcceptsOnlyAnEmptyOne) {
    ModStateRegistry r;
    SnapshotContext ctx = m.context();
    ctx.mods = &r;
    m.fill(4);
    Bytes image;
    std::string error;
    ASSERT_TRUE(write_snapshot(image, ctx, error));
    EXPECT_EQ(image[48], 8);
    EXPECT_FALSE(r.closed()) << "no section was written, so registration stays open";

    // Append a "MODS" section by hand and bump the count.
    auto with_mods = [&](const Bytes& payload) {
        Bytes b = image;
        b[48] = 9;
        put(b, snapshot_tag("MODS"), 4);
        put(b, payload.size(), 4);
        b.insert(b.end(), payload.begin(), payload.end());
        return b;
    };
    const Bytes empty = with_mods(header(1, 0));
    EXPECT_TRUE(read_snapshot(empty.data(), empty.size(), ctx, error)) << error;
    Bytes listed = header(1, 1);
    record(listed, "ghost", 1, {});
    const Bytes ghost = with_mods(listed);
    EXPECT_FALSE(read_snapshot(ghost.data(), ghost.size(), ctx, error));
    EXPECT_EQ(error, "mod state: catalog format or provider count mismatch");

    // Without a registry the empty section passes, a listing one is refused.
    SnapshotContext none = m.context();
    EXPECT_TRUE(read_snapshot(empty.data(), empty.size(), none, error)) << error;
    EXPECT_FALSE(read_snapshot(ghost.data(), ghost.size(), none, error));
    EXPECT_EQ(error, "snapshot: MODS preflight failed");
}

TEST_F(ModsSectionContainerTest, TheProcessRegistryIsTheOneSessionsUse) {
    EXPECT_EQ(mod_state_process_registry(), &ModStateRegistry::instance());
    set_mod_state_section_ops({});
    EXPECT_EQ(mod_state_process_registry(), nullptr);
}

}  // namespace
