// Unhandled-access accounting and the process-wide MMIO capture ring.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "gba/io/guest_clock.h"
#include "gba/io/io_block.h"
#include "gba/io/unhandled_warnings.h"
#include "gba/options/console_options.h"
#include "platform/log/messages.h"

using quenlo::log::Module;

namespace gba {

namespace {

// The static is set on the first call, so the process options must be in place before the first
// unhandled access; a later change has no effect.
bool verbose_io_warnings() {
    static const bool on = process_options().verbose_io_warnings;  // decided once per process
    return on;
}

UnhandledWarningLimiter& warning_limiter() {
    static UnhandledWarningLimiter limiter;
    return limiter;
}

// count is the number of accesses ever captured and does not stop at the ring size. Both the slot
// of a record and the oldest index still held are derived from it.
struct CaptureRing {
    MmioCaptureRecord* records = nullptr;  // kept until the process ends
    bool allocation_failed = false;
    std::uint64_t count = 0;
};

CaptureRing g_capture;

// Allocates the ring on the first capture, so a process that never captures pays nothing. A failed
// allocation is remembered and not tried again on each access.
MmioCaptureRecord* capture_storage() {
    if (!g_capture.records && !g_capture.allocation_failed) {
        g_capture.records = new (std::nothrow) MmioCaptureRecord[kMmioCaptureCapacity]();
        g_capture.allocation_failed = g_capture.records == nullptr;
    }
    return g_capture.records;
}

}  // namespace

bool mmio_capture_enabled() {
    static const bool on = process_options().mmio_capture;  // decided once per process
    return on;
}

std::uint64_t mmio_capture_count() { return g_capture.count; }

// Index of the oldest record still held. Once capacity + 5 accesses are captured, records 0 to 4
// have been overwritten and this returns 5.
std::uint64_t mmio_capture_first_index() {
    if (!mmio_capture_enabled()) return 0;
    return g_capture.count >= kMmioCaptureCapacity ? g_capture.count - kMmioCaptureCapacity : 0;
}

std::size_t mmio_capture_copy(std::uint64_t start, std::size_t max, MmioCaptureRecord* out, std::uint64_t* first) {
    // Set before the early return so the caller gets an index even when nothing is copied.
    if (first) *first = start;
    if (!mmio_capture_enabled() || !g_capture.records || max == 0 || !out) return 0;
    const std::uint64_t count = g_capture.count;
    const std::uint64_t oldest = count >= kMmioCaptureCapacity ? count - kMmioCaptureCapacity : 0;
    // A start that has already been overwritten moves up to the oldest record; the caller sees the
    // gap by comparing *first with start.
    const std::uint64_t i = start > oldest ? start : oldest;
    if (first) *first = i;
    // Also keeps count - i below from wrapping around.
    if (i >= count) return 0;
    const std::uint64_t n = std::min<std::uint64_t>(max, count - i);
    for (std::uint64_t k = 0; k < n; ++k) out[k] = g_capture.records[(i + k) & (kMmioCaptureCapacity - 1)];
    return static_cast<std::size_t>(n);
}

void IoBlock::capture(std::uint32_t offset, std::uint32_t value, std::uint32_t size) const {
    if (!mmio_capture_enabled()) return;
    MmioCaptureRecord* ring = capture_storage();
    if (!ring) return;
    // The mask works as a modulo only while the capacity is a power of two. When the ring is full,
    // this slot holds the oldest record.
    MmioCaptureRecord& r = ring[g_capture.count & (kMmioCaptureCapacity - 1)];
    r.cycle = guest_clock_now();
    r.address = 0x04000000u + offset;
    r.value = value;
    r.size = size;
    r.pc = guest_pc_now();
    ++g_capture.count;
}

void IoBlock::report_unhandled(std::uint32_t offset, std::uint32_t value, bool is_write, std::uint8_t size) {
    // Counted before the verbose check, so the total is complete even with warnings off or
    // suppressed.
    ++io_unhandled;
    if (!verbose_io_warnings()) return;
    // Value and pc are not part of the key: a second 16-bit write to the same offset stays silent
    // even with another value, while a read there is reported separately.
    switch (warning_limiter().note(UnhandledWarningLimiter::key(offset, size, is_write))) {
        case UnhandledWarningLimiter::Verdict::print:
            quenlo::log::message(Module::gba_io, "unhandled %s%u @ 0x%08x = 0x%x pc=0x%08x cycles=%llu\n",
                                 is_write ? "W" : "R", static_cast<unsigned>(size), 0x04000000u + offset, value,
                                 guest_pc_now(), static_cast<unsigned long long>(guest_clock_now()));
            break;
        case UnhandledWarningLimiter::Verdict::print_suppression_notice:
            quenlo::log::message(Module::gba_io,
                                 "further unhandled-I/O warnings suppressed; the aggregate io_unhandled counter "
                                 "remains available\n");
            break;
        case UnhandledWarningLimiter::Verdict::silent: break;
    }
}

}  // namespace gba
