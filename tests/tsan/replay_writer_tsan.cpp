// One producer pushes checkpoints, lines and fingerprints of uneven sizes
// through the replay writer while its disk thread writes them out; the
// records wrap the 32 MiB ring many times, and a slow disk (the test delay
// per fingerprint) makes pushes fail for lack of room. Afterwards the
// segment file holds exactly the accepted records, in order, with hashes
// that match the bytes pushed. ThreadSanitizer reports any unsynchronised
// access to the ring or the positions.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/replay/fingerprint_hash.h"
#include "diagnostics/replay/replay_writer.h"

namespace {

using namespace corvantel::debug;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "replay_writer: %s\n", what);
    std::exit(1);
}

// Sixteen lower-case digits, padded with zeros: 0x1F becomes 000000000000001f. The padding matters
// because the expected text is compared with the file byte for byte.
std::string hex(std::uint64_t v) {
    char text[17];
    std::snprintf(text, sizeof text, "%016" PRIx64, v);
    return text;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("quenlo-tsan-replay-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string segment = (dir / "t-000001.replay").string();
    ::setenv("CORVANTEL_DIAGNOSTICS_TEST_WRITER_DELAY_US", "3000", 1);
    // The delay variable is set before the writer exists, so it is in place whenever the writer or
    // its disk thread looks at it.
    auto w = ReplayWriter::create();
    check(w != nullptr, "create");
    check(w->open_segment(segment, "HEADER\n", {}, {}), "open");
    // A model of the segment file, built alongside the pushes. Text is added only after a push was
    // accepted, so a refused record that still left bytes in the file would show up in the final
    // comparison.
    std::string expected = "HEADER\n";
    // Where the next accepted checkpoint starts in the checkpoint file; a refused one does not
    // move it.
    std::uint64_t offset = 0;
    std::uint64_t refused = 0;
    // A fixed seed gives the same sizes and bytes in every run. Which pushes are refused still
    // depends on timing.
    std::uint64_t seed = 1;
    std::vector<std::uint8_t> bytes;
    std::uint64_t region_hash[kReplayMaxRegions] = {};
    bool saw_behind = false;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // Never empty: 1 to 262144 bytes as a rule, and 4194305 bytes when i is a multiple of 50.
        bytes.resize(1 + (i % 50 == 0 ? (4u << 20) : (seed >> 40) % (256u << 10)));
        // Marks one byte in every 4096 with a byte of the seed. 4096 % 56 is 8, so the shift goes
        // 0, 8, 16 up to 48 and then starts again at 0.
        for (std::size_t k = 0; k < bytes.size(); k += 4096) bytes[k] = static_cast<std::uint8_t>(seed >> (k % 56));
        bool accepted = false;
        switch (i % 3) {
            case 0:
                accepted = w->write_checkpoint(bytes.data(), bytes.size(), 'C');
                if (accepted) {
                    // If record 0 is accepted, its line starts "S 0 4194305", and the next
                    // accepted checkpoint has offset 4194305.
                    expected += "S " + std::to_string(offset) + " " + std::to_string(bytes.size()) + " " +
                                hex(fingerprint_hash(bytes.data(), bytes.size())) + " C\n";
                    offset += bytes.size();
                }
                break;
            case 1: {
                const std::string line = "L " + std::to_string(i) + "\n";
                accepted = w->write_line(line);
                if (accepted) expected += line;
                break;
            }
            default: {
                const std::size_t half = bytes.size() / 2;
                // Splits the bytes around a middle span that has no data and its flag set.
                // region_hash[1] is never assigned, so the H line must show sixteen zeros there.
                // With a single byte, half is 0 and the first span is empty too.
                ReplayFingerprintSpan spans[3] = {
                    {bytes.data(), half, false}, {nullptr, 0, true}, {bytes.data() + half, bytes.size() - half, false}};
                accepted = w->write_fingerprint(static_cast<std::uint64_t>(i), spans, 3);
                if (accepted) {
                    region_hash[0] = fingerprint_hash(bytes.data(), half);
                    region_hash[2] = fingerprint_hash(bytes.data() + half, bytes.size() - half);
                    expected += "H " + std::to_string(i) + " " + hex(region_hash[0]) + " " + hex(region_hash[1]) + " " +
                                hex(region_hash[2]) + "\n";
                }
            }
        }
        // A refused record is dropped, not retried. The only refusal allowed in this loop is the
        // temporary one, and the next accepted push must bring the state back to ok.
        if (!accepted) {
            check(w->state() == ReplayWriterState::fell_behind, "a refusal other than fell behind");
            check(std::string(w->error_text()) == "replay disk writer fell behind; bounded queue full", "text");
            saw_behind = true;
            ++refused;
            // Gives the disk thread a moment to free room, though far less than the 3000
            // microsecond delay, so several refusals in a row are normal.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        } else {
            check(w->state() == ReplayWriterState::ok, "a success clears fell behind");
        }
    }
    // Without this, a run in which the ring never filled would pass without having tested the
    // refusal path.
    check(saw_behind, "the slow disk never made the producer fall behind");
    check(w->close_segment(), "close");
    // An oversized record latches status 2 while records are still queued;
    // what was queued before is still written.
    std::vector<std::uint8_t> huge(kReplayRingSize, 1);
    // The payload alone is as large as the whole ring, so waiting for room could not help. The
    // state must therefore be invalid, not fell_behind.
    check(!w->write_checkpoint(huge.data(), huge.size(), 'C'), "oversized refused");
    check(w->state() == ReplayWriterState::invalid, "oversized latches");
    const char* text = w->finish();
    check(text && std::string(text) == "invalid or oversized replay write", "finish text");
    // Compares pointers, not text: a repeated finish must return the very same string.
    check(w->finish() == text, "second finish");
    check(!w->write_line("after\n"), "push after finish");
    ::unsetenv("CORVANTEL_DIAGNOSTICS_TEST_WRITER_DELAY_US");
    // Read only after finish, when the writer takes no more records; binary mode keeps the bytes
    // exact.
    std::ifstream in(segment, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    check(got.str() == expected, "the segment file holds the accepted records in order");
    // Checks the size only; the checkpoint contents are covered by the hashes in the S lines.
    check(fs::file_size(segment + ".state") == offset, "the checkpoint file holds every accepted checkpoint");
    std::printf("replay_writer: %" PRIu64 " refused pushes, %" PRIu64 " checkpoint bytes\n", refused, offset);
    fs::remove_all(dir);
    return 0;
}
