// "IO_0" payload: register image, halt flag, DMA counters and latches, timers.
#include <cstring>

#include "gba/io/io_block.h"

namespace gba {

namespace {

// Every field of the payload in order, read under the short-field rule into
// a scratch copy first so that a refused payload changes nothing.
struct IoPayload {
    std::uint8_t regs[IoBlock::kRegisterBytes];
    std::uint8_t halt_requested;
    std::uint64_t io_unhandled;
    DmaState dma;
    TimerState timers;
};

template <class T, std::size_t N>
void read_array(SnapshotReader& in, T (&dst)[N]) {
    for (auto& v : dst) v = static_cast<T>(in.read_le(sizeof(T)));
}

template <class T, std::size_t N>
void write_array(SnapshotBytes& out, const T (&src)[N]) {
    for (auto v : src) append_le(out, v, sizeof(T));
}

// The accumulator only ever holds a remainder below the largest prescaler.
constexpr std::uint32_t kMaxPrescaleRemainder = 1023;

// Reads the payload under the short-field rule; false (with a message) for a
// state no run can reach.
bool parse_payload(SnapshotReader& r, IoPayload& p, std::string* error) {
    p = IoPayload{};
    r.read_block(p.regs, sizeof p.regs);
    p.halt_requested = r.read_u8();
    p.io_unhandled = r.read_u64();
    read_array(r, p.dma.dma_runs);
    read_array(r, p.dma.dma_units);
    read_array(r, p.timers.timer_reload);
    read_array(r, p.timers.timer_counter);
    read_array(r, p.timers.timer_control);
    read_array(r, p.timers.timer_prescale);
    read_array(r, p.dma.dma_source);
    read_array(r, p.dma.dma_dest);
    for (std::uint32_t v : p.timers.timer_prescale) {
        if (v > kMaxPrescaleRemainder) {
            if (error) *error = "snapshot: invalid timer prescaler state in IO_0";
            return false;
        }
    }
    return true;
}

}  // namespace

void IoBlock::write_snapshot(SnapshotBytes& out) const {
    out.reserve(out.size() + kSnapshotSize);
    append_bytes(out, regs, sizeof regs);
    append_u8(out, halt_requested);
    append_u64_le(out, io_unhandled);
    const DmaState& dma = dma_.state();
    const TimerState& timers = timers_.state();
    write_array(out, dma.dma_runs);
    write_array(out, dma.dma_units);
    write_array(out, timers.timer_reload);
    write_array(out, timers.timer_counter);
    write_array(out, timers.timer_control);
    write_array(out, timers.timer_prescale);
    write_array(out, dma.dma_source);
    write_array(out, dma.dma_dest);
}

bool IoBlock::check_snapshot(SnapshotReader in, std::string* error) {
    IoPayload p;
    return parse_payload(in, p, error);
}

bool IoBlock::read_snapshot(SnapshotReader& in, std::string* error) {
    SnapshotReader r = in;
    IoPayload p;
    if (!parse_payload(r, p, error)) {
        in.ok = false;
        return false;
    }

    in = r;
    std::memcpy(regs, p.regs, sizeof regs);
    halt_requested = p.halt_requested ? 1 : 0;
    io_unhandled = p.io_unhandled;
    dma_.restore(p.dma);
    timers_.restore(p.timers);
    // A restored machine has no serial transfer in flight.
    serial_.cancel();
    return true;
}

}  // namespace gba
