// launcher_select_rom on a 32 MiB image (read, CRC-32, SHA-256, SHA-1) and
// each digest alone in MB/s beside Python's hashlib on the same bytes; then
// a 32 MiB IPS and a 32 MiB BPS patch. The best of several rounds is printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "launcher/identity/launcher_digest.h"
#include "launcher/image/launcher_image.h"
#include "launcher/patch/rom_patch.h"
#include "launcher/records/launcher_records.h"
#include "platform/dialog.h"

namespace {

constexpr std::size_t kImageSize = 32u << 20;
constexpr int kRounds = 5;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
// Decimal megabytes: the image is 33.55 MB, so 0.1 s gives about 336 MB/s. A zero time gives 0
// instead of a division by zero.
double mb_per_s(double seconds) { return seconds > 0 ? (kImageSize / 1e6) / seconds : 0.0; }

// Keeps the shortest of kRounds runs, since other load on the machine can only lengthen a run. f
// is called five times, so it must be repeatable and its side effects happen each time.
template <typename F>
double best_of(F&& f) {
    double best = 1e30;
    for (int i = 0; i < kRounds; ++i) {
        const Clock::time_point start = Clock::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

// BPS number: seven bits per byte, lowest first, with the high bit set on the last byte. The
// decrement after each continued byte gives every value a single encoding. 127 becomes FF; 128
// becomes 00 80, because the 1 left after the shift drops to 0.
void put_number(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (;;) {
        const std::uint8_t x = v & 0x7F;
        v >>= 7;
        if (v == 0) {
            out.push_back(0x80 | x);
            return;
        }
        out.push_back(x);
        --v;
    }
}

void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

int main() {
    using namespace corvantel;
    std::vector<std::uint8_t> image(kImageSize);
    // A fixed seed gives the same image on each run, so timings can be compared.
    std::mt19937_64 gen(39);
    for (auto& b : image) b = static_cast<std::uint8_t>(gen());
    const auto path = std::filesystem::temp_directory_path() /
                      ("quenlo_bench_launcher_" + std::to_string(std::random_device{}()) + ".gba");
    {
        // The inner scope closes the stream, which flushes the file before launcher_select_rom
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    std::uint8_t sha1[20];
    // Forty hex digits and the terminator.
    char sha1_text[41];
    sha1_buffer(image.data(), image.size(), sha1);
    sha1_hex(sha1, sha1_text);
    const char* list[] = {sha1_text};
    auto model = std::make_unique<LauncherModel>();
    // The model holds a pointer to list, which in turn points at sha1_text, so both must stay in
    // place while the model is used. The expected digest is that of the image itself.
    model->expected_sha1 = list;
    model->expected_sha1_count = 1;
    const double select = best_of([&] { launcher_select_rom(model.get(), path.c_str()); });
    std::printf("launcher_select_rom 32 MiB: %.1f ms (target under 250 ms), sha1_match=%d\n", select * 1e3,
                model->rom.sha1_match);

    std::uint8_t digest[32];
    const double crc = best_of([&] { (void)crc32_update(image.data(), image.size()); });
    const double sha256 = best_of([&] { sha256_buffer(image.data(), image.size(), digest); });
    const double sha256_portable = best_of([&] { sha256_buffer_portable(image.data(), image.size(), digest); });
    // SHA-1 fills the first 20 bytes of the 32-byte buffer.
    const double sha1_time = best_of([&] { sha1_buffer(image.data(), image.size(), digest); });
    // The script reads the file before its clock starts, takes the best of five rounds as best_of
    // does, and prints three rates in the order the sscanf below expects.
    const platform::ProgramRun python = platform::run_program(
        {"python3", "-c",
         "import hashlib, zlib, time, sys\nd = open(sys.argv[1], 'rb').read()\n"
         "def best(f):\n r = 1e30\n for _ in range(5):\n  t = time.perf_counter(); f(); r = min(r, "
         "time.perf_counter() - t)\n return len(d) / 1e6 / r\n"
         "print('%.0f %.0f %.0f' % (best(lambda: zlib.crc32(d)), best(lambda: hashlib.sha256(d).digest()), "
         "best(lambda: hashlib.sha1(d).digest())))",
         path.string()});
    double py_crc = 0, py_sha256 = 0, py_sha1 = 0;
    // If Python is missing or fails, the rates stay 0 and the benchmark still prints its own
    // figures.
    if (python.exited && python.exit_status == 0)
        std::sscanf(python.output.c_str(), "%lf %lf %lf", &py_crc, &py_sha256, &py_sha1);
    std::printf("crc32   %8.0f MB/s   python zlib    %8.0f MB/s\n", mb_per_s(crc), py_crc);
    std::printf("sha256  %8.0f MB/s   python hashlib %8.0f MB/s\n", mb_per_s(sha256), py_sha256);
    std::printf("sha256 without the SHA extensions %8.0f MB/s\n", mb_per_s(sha256_portable));
    std::printf("sha1    %8.0f MB/s   python hashlib %8.0f MB/s\n", mb_per_s(sha1_time), py_sha1);

    // IPS32: 32 MiB of records (64 KiB - 1 each) over the whole image.
    std::vector<std::uint8_t> ips = {'I', 'P', 'S', '3', '2'};
    // Each record is a big-endian 32-bit offset, a 16-bit length of FFFF and the data. The loop
    // bound keeps the copy inside the image: 512 records reach byte 33,553,920, and the 512 bytes
    // after that get no record.
    for (std::size_t at = 0; at + 0xFFFF <= kImageSize; at += 0xFFFF) {
        ips.insert(ips.end(), {static_cast<std::uint8_t>(at >> 24), static_cast<std::uint8_t>(at >> 16),
                               static_cast<std::uint8_t>(at >> 8), static_cast<std::uint8_t>(at), 0xFF, 0xFF});
        ips.insert(ips.end(), image.begin() + at, image.begin() + at + 0xFFFF);
    }
    ips.insert(ips.end(), {'E', 'E', 'O', 'F'});
    std::vector<std::uint8_t> out;
    const double ips_time = best_of([&] { apply_rom_patch(image.data(), image.size(), ips.data(), ips.size(), out); });
    std::printf("IPS32 %zu MiB patch: %.1f ms (target under 200 ms)\n", ips.size() >> 20, ips_time * 1e3);

    // BPS: the whole target read from the patch (TargetRead in 64 KiB pieces).
    std::vector<std::uint8_t> bps = {'B', 'P', 'S', '1'};
    // The header holds the source size, the target size and a metadata length of zero.
    put_number(bps, image.size());
    put_number(bps, image.size());
    put_number(bps, 0);
    for (std::size_t at = 0; at < kImageSize; at += 0x10000) {
        // A command packs the length minus one above a two-bit action, where 1 is TargetRead:
        // (0xFFFF << 2) | 1 is 0x3FFFD. The literal bytes follow it. 0x10000 divides the image
        // size exactly, so 512 commands cover the target.
        put_number(bps, ((0x10000 - 1) << 2) | 1);
        bps.insert(bps.end(), image.begin() + at, image.begin() + at + 0x10000);
    }
    put_le32(bps, crc32_update(image.data(), image.size()));
    put_le32(bps, crc32_update(image.data(), image.size()));
    // The footer is the source CRC, the target CRC and the patch CRC. The first two are equal
    // because source and target are the same image. The last covers all the bytes before it, both
    // CRCs included, so it must be computed after they are appended.
    put_le32(bps, crc32_update(bps.data(), bps.size()));
    int ok = 0;
    const double bps_time =
        best_of([&] { ok = apply_rom_patch(image.data(), image.size(), bps.data(), bps.size(), out); });
    std::printf("BPS %zu MiB patch: %.1f ms (target under 200 ms), applied=%d\n", bps.size() >> 20, bps_time * 1e3, ok);
    std::filesystem::remove(path);
    return 0;
}
