// Timer start-up seen by a whole program, interpreted from the cartridge on
// our test BIOS; the probe leaves its results in IWRAM from 0x03000100,
// read back through the IWRAM dump.
#include <gmock/gmock.h>

#include <cstdint>
#include <set>
#include <vector>

#include "session_program_support.h"

namespace session_test {
namespace {

std::vector<std::uint32_t> probe_words(const char* cart, std::size_t count) {
    WorkDir dir;
    const ProgramRun r = dir.run(
        {"--no-launcher", "--bios", fixture("test_bios.bin"), "--bios-sha1", sha1_of(fixture("test_bios.bin")),
         "--rom", fixture(cart), "--rom-sha1", sha1_of(fixture(cart)), "--save", (dir.path() / "probe.sav").string(),
         "--frames", "2"},
        {"CORVANTEL_FORCE_INTERP=1", "CORVANTEL_IWRAM_DUMP=iw.bin"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string iwram = read_text(dir.path() / "iw.bin");
    std::vector<std::uint32_t> words;
    if (iwram.size() != 32768u) {
        ADD_FAILURE() << "IWRAM dump of " << iwram.size() << " bytes";
        return words;
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= std::uint32_t{static_cast<std::uint8_t>(iwram[0x100 + 4 * i + b])} << (8 * b);
        words.push_back(v);
    }
    return words;
}

constexpr std::size_t kRuns = 16;

TEST(SessionTimerTest, StartLatencyAndFreeRunningPrescalers) {
    const std::vector<std::uint32_t> w = probe_words("session_timer_start.gba", 1 + 3 * kRuns);
    ASSERT_EQ(w.size(), 1 + 3 * kRuns);
    // The first increment at F/1 comes 2 cycles after the enabling write.
    EXPECT_EQ(w[0], 2u);
    // Each run waits less than one prescaler period after the start: 0 or 1
    // tick, depending on where the start fell in the system clock's period.
    const char* names[] = {"F/64", "F/256", "F/1024"};
    for (std::size_t s = 0; s < 3; ++s) {
        std::set<std::uint32_t> seen(w.begin() + 1 + s * kRuns, w.begin() + 1 + (s + 1) * kRuns);
        EXPECT_EQ(seen, (std::set<std::uint32_t>{0, 1})) << names[s];
    }
}

}  // namespace
}  // namespace session_test
