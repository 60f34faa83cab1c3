// The output ring the audio pump drains, and the log of every published
// sample with its channel values.
#include <algorithm>

#include "gba/apu/apu.h"

namespace gba {

namespace {

// Hands finished samples to the consumer and serves copies from the sample log. Both ring readers
// advance the same read_index, so a sample taken by one is gone for the other, while log copies
// consume nothing. Equal indexes mean an empty ring.
constexpr std::uint64_t kRingMask = Apu::kRingSize - 1;
static_assert((Apu::kRingSize & kRingMask) == 0, "ring indexes wrap by mask");

}  // namespace

std::size_t Apu::drain_output(std::int16_t* dst, std::size_t max, std::int32_t* rate_hz) {
    while (read_index != write_index && output_rates[read_index] == 0) read_index = (read_index + 1) & kRingMask;
    if (read_index == write_index || max == 0) return 0;
    const std::uint8_t code = output_rates[read_index];
    // Code 1 gives 32768 Hz and code 4 gives 262144 Hz. Zero codes were skipped above, so the
    // shift is never negative.
    if (rate_hz) *rate_hz = std::int32_t{0x8000} << (code - 1);
    std::size_t n = 0;
    while (n < max && read_index != write_index && output_rates[read_index] == code) {
        dst[n++] = output_samples[read_index];
        read_index = (read_index + 1) & kRingMask;
    }
    return n;
}

std::size_t Apu::read_output(std::int16_t* dst, std::size_t max) {
    std::size_t n = 0;
    // Rate codes are ignored here, so samples marked 0 are delivered too.
    while (n < max && read_index != write_index) {
        dst[n++] = output_samples[read_index];
        read_index = (read_index + 1) & kRingMask;
    }
    return n;
}

std::size_t Apu::copy_sample_log(std::uint64_t start, std::size_t max, SampleLogRecord* out,
                                 std::uint64_t* first) const {
    const std::uint64_t total = samples_generated;
    if (total == 0 || max == 0) {
        if (first) *first = start;
        return 0;
    }
    // The log keeps the last 0x40000 samples; with 0x40005 generated, numbers 0 to 4 are
    // overwritten and 5 is the oldest.
    const std::uint64_t oldest = total > kSampleLogSize ? total - kSampleLogSize : 0;
    const std::uint64_t from = std::max(start, oldest);
    // Tells the caller where the copy really begins when start was too old.
    if (first) *first = from;
    if (from >= total) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, total - from));
    for (std::size_t i = 0; i < n; ++i) out[i] = sample_log[(from + i) % kSampleLogSize];
    return n;
}

}  // namespace gba
