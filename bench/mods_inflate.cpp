// Expanding a 64 MiB deflated entry with the mod archive decoder, beside
// Python's zlib on the same stream (zlib made it, wbits -15). Prints MB/s of
// output for both.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mods/archive/inflate.h"
#include "platform/dialog.h"

namespace {

// Script that makes the input and times zlib on it. About one chunk in ten is random bytes, which
// hardly compress, and the rest are lines of words, so the decoder meets both kinds of data. The
// seed is fixed, so the data is the same on each run. It writes the raw deflate stream to its
// first argument and the plain bytes to its second, then prints zlib's best rate of three.
const char* kMaker = R"(
import random, sys, time, zlib
rnd = random.Random(64)
words = [bytes(rnd.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randrange(2, 9))) for _ in range(3000)]
parts = []
size = 0
while size < 64 << 20:
    if rnd.random() < 0.1:
        chunk = bytes(rnd.getrandbits(8) for _ in range(256))
    else:
        chunk = b" ".join(rnd.choice(words) for _ in range(64)) + b"\n"
    parts.append(chunk)
    size += len(chunk)
data = b"".join(parts)[:64 << 20]
c = zlib.compressobj(6, zlib.DEFLATED, -15)
stream = c.compress(data) + c.flush()
open(sys.argv[1], "wb").write(stream)
best = None
for _ in range(3):
    t = time.perf_counter()
    out = zlib.decompressobj(-15).decompress(stream)
    elapsed = time.perf_counter() - t
    best = elapsed if best is None else min(best, elapsed)
assert out == data
open(sys.argv[2], "wb").write(data)
print("%.1f" % (len(data) / best / 1e6))
)";

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / "quenlo-bench-inflate";
    std::filesystem::create_directories(dir);
    const std::string stream_path = (dir / "entry.raw").string();
    const std::string data_path = (dir / "entry.out").string();
    // Arguments after the -c text become sys.argv[1] and sys.argv[2], so the order of the two
    // paths matters.
    auto run = corvantel::platform::run_program({"python3", "-c", kMaker, stream_path, data_path});
    if (!run.exited || run.exit_status != 0) {
        std::fprintf(stderr, "python3 could not make the stream: %s\n", run.errors.c_str());
        return 1;
    }
    std::ifstream sin(stream_path, std::ios::binary);
    // istreambuf_iterator takes every byte as it is; a formatted istream_iterator would skip bytes
    // that look like whitespace.
    std::vector<std::uint8_t> stream{std::istreambuf_iterator<char>(sin), std::istreambuf_iterator<char>()};
    std::ifstream din(data_path, std::ios::binary);
    std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(din), std::istreambuf_iterator<char>()};
    double best = 0;
    std::vector<std::uint8_t> out;
    for (int round = 0; round < 3; ++round) {
        auto start = std::chrono::steady_clock::now();
        // The decoder is given the expected output size; 67,108,864 fits in 32 bits.
        bool ok = inflate_entry(stream.data(), stream.size(), static_cast<std::uint32_t>(data.size()), out);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Compared after the clock stops, so checking 64 MiB does not slow the reported rate. A
        // wrong result ends the run with an error, not a figure.
        if (!ok || out != data) {
            std::fprintf(stderr, "inflate_entry gave a different result\n");
            return 1;
        }
        double rate = static_cast<double>(data.size()) / seconds / 1e6;
        if (rate > best) best = rate;
    }
    // Python's print ends with a newline, so the text is cut there to keep the report on one line.
    std::printf("inflate 64 MiB entry (%zu bytes deflated): ours %.1f MB/s, python zlib %s MB/s\n", stream.size(), best,
                run.output.substr(0, run.output.find('\n')).c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
