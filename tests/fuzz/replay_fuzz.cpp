// The replay player on damaged recordings under AddressSanitizer. A short
// recording of the synthetic machine is made once; every round edits its
// segment file (header lines, record letters and numbers, checkpoint
// offsets and sizes, hash lines, blank lines, cuts, random bytes) or its
// checkpoint file and plays it. No round may crash, allocate more than the
// checkpoint cap at once, or end without its verdict line; only an intact
// end record may report a match.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>

#include "diagnostics/replay_machine.h"
#include "fuzz/fuzz_support.h"
#include "platform/private_files.h"

namespace {

std::atomic<std::size_t> g_largest{0};

}  // namespace

void* operator new(std::size_t n) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {}
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using replay_test::SyntheticMachine;

// Standard error holds the player's lines, so the verdict goes to standard
// output.
[[noreturn]] void fail(const char* what, std::uint64_t round) {
    std::printf("replay fuzz: %s at round %llu\n", what, static_cast<unsigned long long>(round));
    std::fflush(stdout);
    std::abort();
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const char* const kNumbers[] = {"0",
                                "1",
                                "-1",
                                "18446744073709551615",
                                "18446744073709551616",
                                "16777215",
                                "16777216",
                                "67108864",
                                "99999999999999999999999",
                                "0x10",
                                "",
                                " ",
                                "ffffffffffffffff"};

std::string mutate_line(std::string line, fuzz::Rng& rng) {
    switch (rng.below(9)) {
        case 0:  // another letter
            if (!line.empty()) line[0] = "SIHXTNOGEQ "[rng.below(11)];
            break;
        case 1: {  // a field becomes a boundary number
            std::vector<std::size_t> spaces;
            for (std::size_t i = 0; i < line.size(); ++i)
                if (line[i] == ' ') spaces.push_back(i);
            if (spaces.empty()) break;
            const std::size_t at = spaces[rng.below(static_cast<std::uint32_t>(spaces.size()))] + 1;
            const std::size_t end = std::min(line.find(' ', at), line.size());
            line.replace(at, end - at, kNumbers[rng.below(sizeof kNumbers / sizeof *kNumbers)]);
            break;
        }
        case 2:
            if (!line.empty()) line.resize(rng.below(static_cast<std::uint32_t>(line.size())));
            break;
        case 3: line += " " + std::string(kNumbers[rng.below(sizeof kNumbers / sizeof *kNumbers)]); break;
        case 4:
            if (!line.empty()) line[rng.below(static_cast<std::uint32_t>(line.size()))] = static_cast<char>(rng.next());
            break;
        case 5: line = std::string(rng.below(2) ? "N " : "O ") + "8000000 1 ffffffffffffffff zz"; break;
        case 6: line = "S " + std::to_string(rng.below(1u << 20)) + " " + kNumbers[rng.below(13)] + " 0 C"; break;
        case 7: line.clear(); break;
        default: line += std::string(rng.below(600), 'x'); break;
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const std::uint64_t rounds = fuzz::iterations(argc, argv, 1000000);
    const fs::path shm = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string made;
    if (!corvantel::platform::make_private_directory((shm / "quenlo-replay-fuzz-").string(), made)) return 1;
    const fs::path dir = made;
    // The player's lines go to memory, read back after every round.
    char* said_bytes = nullptr;
    std::size_t said_size = 0;
    std::FILE* said_stream = open_memstream(&said_bytes, &said_size);
    if (!said_stream) return 1;
    std::FILE* const real_stderr = stderr;
    stderr = said_stream;
    const std::string base = replay_test::record((dir / "rec").string(), 12);
    if (base.empty()) fail("no recording", 0);
    const std::string segment = corvantel::debug::segment_path(base, 1);
    const std::string good = slurp(segment);
    const std::string good_state = slurp(segment + ".state");
    std::vector<std::string> lines;
    {
        std::istringstream in(good);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    std::string last_state = good_state;
    fuzz::Rng rng(0x5EED ^ (argc > 2 ? std::strtoull(argv[2], nullptr, 0) : 0));
    std::uint64_t verdicts[4] = {};
    for (std::uint64_t round = 0; round < rounds; ++round) {
        std::vector<std::string> edited = lines;
        const std::uint32_t edits = 1 + rng.below(3);
        for (std::uint32_t e = 0; e < edits; ++e) {
            const std::uint32_t at = rng.below(static_cast<std::uint32_t>(edited.size()));
            if (rng.below(5) == 0) edited.insert(edited.begin() + at, mutate_line(edited[at], rng));
            else edited[at] = mutate_line(edited[at], rng);
        }
        std::string text;
        for (const std::string& l : edited) text += l + "\n";
        if (rng.below(6) == 0) text.resize(rng.below(static_cast<std::uint32_t>(text.size()) + 1));
        std::string state = good_state;
        switch (rng.below(6)) {
            case 0: state[rng.below(static_cast<std::uint32_t>(state.size()))] ^= 1; break;
            case 1: state.resize(rng.below(static_cast<std::uint32_t>(state.size()))); break;
            default: break;
        }
        spit(segment, text);
        // The checkpoint file is written only when it differs from the last round's.
        if (state != last_state) spit(segment + ".state", state);
        last_state = state;
        std::fseek(said_stream, 0, SEEK_SET);
        g_largest.store(0);
        const replay_test::PlayResult r = replay_test::play(
            segment, [](SyntheticMachine&) {}, 200);
        std::fflush(said_stream);
        if (g_largest.load() > corvantel::debug::kReplayCheckpointLimit + corvantel::debug::kReplayMaxLine)
            fail("an allocation beyond the cap", round);
        const std::string said(said_bytes, said_size);
        const bool matched = said.find("replay MATCHED") != std::string::npos;
        if (r.failed && said.find("replay FAILED at frame ") == std::string::npos)
            fail("a failure without its message", round);
        if (r.stopped && said.find("replay stopped: segment ") == std::string::npos)
            fail("a stop without its message", round);
        if (r.ended != matched) fail("a match without its report", round);
        if (matched && text.find("\nE ") == std::string::npos) fail("matched without an end record", round);
        if (!r.failed && !r.stopped && !r.ended && r.started) fail("a started replay without a verdict", round);
        ++verdicts[r.failed ? 0 : r.stopped ? 1 : r.ended ? 2 : 3];
    }
    stderr = real_stderr;
    std::fclose(said_stream);
    std::free(said_bytes);
    std::error_code ec;
    fs::remove_all(dir, ec);
    std::printf("replay fuzz: %llu rounds: %llu failed, %llu stopped, %llu matched, %llu not started\n",
                static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(verdicts[0]),
                static_cast<unsigned long long>(verdicts[1]), static_cast<unsigned long long>(verdicts[2]),
                static_cast<unsigned long long>(verdicts[3]));
    return 0;
}
