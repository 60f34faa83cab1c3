// SHA-1 and CRC-32 over a 64 MiB buffer, beside sha1sum and Python's
// zlib.crc32 on the same bytes. Each round times all four, so that a busy
// machine slows both sides alike; the best round of each is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "crc32_detail.h"
#include "gba/digest/crc32.h"
#include "gba/digest/sha1.h"
#include "platform/dialog.h"

namespace {

// 67,108,864 bytes. The size must stay a multiple of 8, because the fill loop in main writes eight
// bytes at a time.
constexpr std::size_t kBufferSize = 64u << 20;
constexpr int kRounds = 5;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Decimal megabytes, not MiB: the buffer counts as 67.1 MB, so 0.1 s gives about 671 MB/s. A time
// of zero gives 0 instead of a division by zero.
double mb_per_s(double seconds) { return seconds > 0 ? (kBufferSize / 1e6) / seconds : 0.0; }

// Standard output of a program started without a shell; *ok false when it
// could not start or did not exit with 0.
std::string run_capture(const std::vector<std::string>& argv, bool* ok) {
    const corvantel::platform::ProgramRun run = corvantel::platform::run_program(argv);
    *ok = run.started && run.exited && run.exit_status == 0;
    // The output comes back even when the run failed, so callers have to look at *ok before using
    // it.
    return run.output;
}

// Keeps the shortest time, since other load on the machine can only lengthen a round. The start
// value of 1e30 is larger than any real time, so the first add replaces it.
struct Best {
    double seconds = 1e30;
    void add(double s) { seconds = std::min(seconds, s); }
    bool valid() const { return seconds < 1e30; }
};

}  // namespace

int main() {
    std::vector<std::uint8_t> buffer(kBufferSize);
    // A fixed seed gives the same buffer, and so the same digests, on each run.
    std::mt19937_64 gen(0x5157454E4C4F21ull);
    for (std::size_t i = 0; i < kBufferSize; i += 8) {
        const std::uint64_t v = gen();
        // Splitting the number by shifts, low byte first, makes the bytes independent of the
        // host's byte order.
        for (int b = 0; b < 8; ++b) buffer[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }

    // The random number in the name keeps runs at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("quenlo_bench_digest_" + std::to_string(std::random_device{}()) + ".bin");
    {
        // The stream lives in its own block so that it is closed, and its buffer flushed, before
        // the other programs open the file.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        if (!out) {
            std::fprintf(stderr, "bench_digest: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    // zlib is timed inside Python around the call itself, not the file read.
    const std::vector<std::string> zlib_command = {
        "python3", "-c",
        "import sys, time, zlib\n"
        "d = open(sys.argv[1], \"rb\").read()\n"
        "t = time.perf_counter(); c = zlib.crc32(d); t = time.perf_counter() - t\n"
        "print(c, t)",
        path.string()};

    Best sha1_time, sha1sum_time, crc_time, tables_time, zlib_time;
    std::string sha1_text, ref_sha1;
    std::uint32_t crc = 0;
    unsigned long long ref_crc = 0;
    // Both flags start true and drop at the tool's first failure. From then on its rounds are
    // skipped and its comparison is left out of the result, while our own engines go on being
    // timed.
    bool sha1sum_ok = true;
    bool zlib_ok = true;
    for (int round = 0; round < kRounds; ++round) {
        auto start = Clock::now();
        // The time includes turning the digest into hex, which is negligible beside hashing 64
        // MiB.
        sha1_text = gba::sha1_hex(gba::sha1(buffer.data(), buffer.size()));
        sha1_time.add(seconds_since(start));

        if (sha1sum_ok) {
            // Timed from outside: process start and reading the cached file count.
            start = Clock::now();
            // sha1sum prints 40 hex digits and then the file name; only the digits are kept for
            // the comparison.
            ref_sha1 = run_capture({"sha1sum", path.string()}, &sha1sum_ok).substr(0, 40);
            if (sha1sum_ok) sha1sum_time.add(seconds_since(start));
        }

        start = Clock::now();
        crc = gba::crc32(buffer.data(), buffer.size());
        crc_time.add(seconds_since(start));

        // The portable engine alone, as on a CPU without carry-less multiply.
        start = Clock::now();
        // The update function works on the raw CRC register, so the caller supplies the standard's
        // all-ones start and the final inversion. Only then can the value be compared with that of
        // gba::crc32.
        const std::uint32_t tables_crc = ~gba::detail::crc32_update_tables(~0u, buffer.data(), buffer.size());
        tables_time.add(seconds_since(start));
        // Two engines that disagree make the speeds meaningless, so the bench stops here.
        if (tables_crc != crc) {
            std::fprintf(stderr, "bench_digest: table engine gives %08x, dispatch %08x\n", tables_crc, crc);
            return 1;
        }

        if (zlib_ok) {
            const std::string out = run_capture(zlib_command, &zlib_ok);
            double seconds = 0;
            // The script prints the checksum and its own elapsed seconds; both must parse, or zlib
            // counts as failed.
            if (zlib_ok && std::sscanf(out.c_str(), "%llu %lf", &ref_crc, &seconds) == 2) {
                zlib_time.add(seconds);
            } else {
                zlib_ok = false;
            }
        }
    }
    std::error_code ec;
    // The error_code form does not throw, so a file that cannot be removed does not cost the
    // results.
    std::filesystem::remove(path, ec);

    std::printf("buffer: %zu bytes, best of %d rounds\n", kBufferSize, kRounds);
    // Our time over sha1sum's, so smaller is better: 0.15 s against 0.10 s gives 1.50, just on
    // target.
    std::printf("sha1  : %8.1f MB/s   sha1sum    : %8.1f MB/s   time ratio %.2f (target <= 1.5)   %s\n",
                mb_per_s(sha1_time.seconds), sha1sum_ok ? mb_per_s(sha1sum_time.seconds) : 0.0,
                sha1sum_ok ? sha1_time.seconds / sha1sum_time.seconds : 0.0,
                !sha1sum_ok             ? "(sha1sum failed)"
                : ref_sha1 == sha1_text ? "digest matches"
                                        : "DIGEST DIFFERS");
    // This ratio is the other way round, zlib's time over ours, so larger is better: 0.02 s
    // against 0.01 s gives 2.00.
    std::printf("crc32 : %8.1f MB/s   zlib.crc32 : %8.1f MB/s   speed ratio %.2f (target >= 1.0)  %s\n",
                mb_per_s(crc_time.seconds), zlib_ok ? mb_per_s(zlib_time.seconds) : 0.0,
                zlib_ok ? zlib_time.seconds / crc_time.seconds : 0.0,
                !zlib_ok         ? "(python3 failed)"
                : ref_crc == crc ? "value matches"
                                 : "VALUE DIFFERS");
    std::printf("crc32 engines: %s in use; tables alone %8.1f MB/s, speed ratio %.2f to zlib\n",
                gba::detail::crc32_clmul_available() ? "carry-less multiply" : "tables", mb_per_s(tables_time.seconds),
                zlib_ok ? zlib_time.seconds / tables_time.seconds : 0.0);
    // Only a wrong value fails the bench. A missed speed target or a tool that could not run is
    // printed but still exits with 0.
    const bool differs = (sha1sum_ok && ref_sha1 != sha1_text) || (zlib_ok && ref_crc != crc);
    return differs ? 1 : 0;
}
