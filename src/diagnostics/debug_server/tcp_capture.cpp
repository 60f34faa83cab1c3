// Capture commands: the interrupt, I/O-write, runtime-trace and
// instruction rings and the direct-sound path, copied and formatted as
// they stand, oldest record first.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "gba/apu/apu.h"
#include "gba/bus/gba_bus.h"
#include "gba/io/io_block.h"
#include "platform/text/append_format.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"

namespace {

using corvantel::platform::append_format;

// The first count key present, else the default; then the upper limit.
std::uint64_t count_from(std::string_view line, std::initializer_list<std::string_view> keys, std::uint64_t fallback,
                         std::uint64_t limit) {
    // The fallback goes through the same limit as a number from the request. A key that is present
    // ends the search, so with both keys in the line the order of the list decides which one
    // counts.
    std::uint64_t n = fallback;
    for (const std::string_view key : keys) {
        if (tcp_request_number(line, key, &n)) break;
    }
    return std::min(n, limit);
}

// Samples per second as a whole number, rounded down. A cycles_per_sample of zero gives rate 0
// instead of a division by zero.
std::uint32_t audio_rate(const gba::Apu& apu) {
    return apu.cycles_per_sample ? gba::Apu::kCpuHz / apu.cycles_per_sample : 0;
}

}  // namespace

void tcp_audio_trace_reply(const gba::GbaBus& bus, std::string_view line, std::string& reply) {
    const gba::Apu& apu = bus.apu;
    // The limit here is the largest 64-bit value, so count_from cuts nothing off. The real bound
    // is the 1024 in the minimum below.
    const std::uint64_t n = count_from(line, {"\"max\"", "\"count\""}, 128, ~std::uint64_t{0});
    // Read once, so that the number of records and their indexes come from the same count.
    const std::uint64_t held = apu.trace_count;
    reply.assign(gba::audio_fifo_trace_enabled() ? "{\"ok\":true,\"enabled\":true,\"entries\":["
                                                 : "{\"ok\":true,\"enabled\":false,\"entries\":[");
    // k never exceeds held, which keeps held - k from wrapping below zero. With 5000 records held
    // and the default of 128, the loop reads entries 4872 to 4999; with 3 held it reads 0 to 2.
    const std::uint64_t k = std::min({n, held, std::uint64_t{1024}});
    for (std::uint64_t i = 0; i < k; ++i) {
        const gba::FifoTraceRecord r = apu.fifo_trace_entry(static_cast<std::uint32_t>(held - k + i));
        append_format(
            reply,
            "%s{\"base\":%llu,\"fifo\":%u,\"until\":%u,\"start\":%u,\"slots\":%u,\"count\":%u,\"remaining\":%u,"
            "\"sample\":%d}",
            i ? "," : "", static_cast<unsigned long long>(r.base), unsigned{r.fifo}, r.until, r.start, r.slots,
            unsigned{r.count}, unsigned{r.remaining}, int{r.sample});
    }
    reply.append("]}");
}

void tcp_irq_capture_reply(std::string_view line, std::string& reply) {
    // The limit of 65536 makes the narrowing to 32 bits lossless and bounds the buffer allocated
    // from a number in the request.
    const auto n = static_cast<std::uint32_t>(count_from(line, {"\"count\"", "\"max\""}, 256, 65536));
    std::vector<IrqLogRecord> records(n);
    // A request for zero records skips the copy but still gets a full reply, with the total and an
    // empty list. That makes count 0 a cheap way to poll the total.
    const std::uint32_t copied = n ? runtime_irq_log_copy(records.data(), n) : 0;
    const std::uint32_t total = runtime_irq_log_count();
    reply.clear();
    append_format(reply, "{\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", total, copied);
    for (std::uint32_t i = 0; i < copied; ++i) {
        const IrqLogRecord& r = records[i];
        append_format(reply, "%s{\"cycle\":%llu,\"src\":%u,\"ret\":%u,\"cpsr\":%u,\"from_halt\":%u}", i ? "," : "",
                      static_cast<unsigned long long>(r.cycles), r.source, r.return_pc, r.cpsr, r.from_halt);
    }
    reply.append("]}");
}

void tcp_mmio_capture_reply(std::string_view line, std::string& reply) {
    const std::uint64_t n = count_from(line, {"\"count\"", "\"max\""}, 4096, 65536);
    const std::uint64_t total = gba::mmio_capture_count();
    const std::uint64_t oldest = gba::mmio_capture_first_index();
    std::uint64_t start = 0;
    // Without a start, the window is the newest n records: a total of 10000 and n of 4096 start at
    // 5904. When n covers the whole total, it starts at the oldest index instead.
    if (!tcp_request_number(line, "\"start\"", &start)) start = n < total ? total - n : oldest;
    std::vector<gba::MmioCaptureRecord> records(static_cast<std::size_t>(n));
    // Passed to the copy as an output, so the reply gives the index the copy reports for its first
    // record, which need not be the start that was asked for.
    std::uint64_t first = start;
    const std::size_t copied = n ? gba::mmio_capture_copy(start, records.size(), records.data(), &first) : 0;
    // No copy ran to set first, so it is worked out here: a start before the oldest held record is
    // moved up to that record.
    if (n == 0) first = std::max(start, oldest);
    reply.clear();
    append_format(
        reply, "{\"ok\":true,\"enabled\":%s,\"total\":%llu,\"oldest\":%llu,\"first\":%llu,\"count\":%llu,\"entries\":[",
        gba::mmio_capture_enabled() ? "true" : "false", static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(oldest), static_cast<unsigned long long>(first),
        static_cast<unsigned long long>(copied));
    for (std::size_t i = 0; i < copied; ++i) {
        const gba::MmioCaptureRecord& r = records[i];
        append_format(reply, "%s{\"cycle\":%llu,\"addr\":%llu,\"value\":%llu,\"size\":%u,\"pc\":%llu}", i ? "," : "",
                      static_cast<unsigned long long>(r.cycle), static_cast<unsigned long long>(r.address),
                      static_cast<unsigned long long>(r.value), r.size, static_cast<unsigned long long>(r.pc));
    }
    reply.append("]}");
}

void tcp_runtime_trace_reply(const TcpDebugContext& ctx, std::string_view line, std::string& reply) {
    // The ring is reached through a callback that may not be set; calling an empty one would throw
    // if it is a std::function, so this test has to come first.
    if (!ctx.trace_copy) return tcp_error_reply(reply, "runtime trace unavailable");
    const auto n = static_cast<std::uint32_t>(count_from(line, {"\"max\"", "\"count\""}, 128, 4096));
    std::vector<RuntimeTraceEntry> events(n);
    // The callback's result is cut to n, because the loop below indexes events by it and the
    // vector has just n elements.
    const std::uint32_t count = n ? std::min(ctx.trace_copy(events.data(), n), n) : 0;
    reply.clear();
    append_format(reply, "{\"ok\":true,\"enabled\":%s,\"count\":%u,\"entries\":[",
                  g_runtime_trace_enabled ? "true" : "false", count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const RuntimeTraceEntry& e = events[i];
        // The record's sp and lr go out under the names r13 and r14, their numbers in the ARM
        // register file. The argument order must follow the format string exactly.
        append_format(
            reply,
            "%s{\"seq\":%u,\"cycles\":%llu,\"kind\":%u,\"pc\":%u,\"cpsr\":%u,\"addr\":%u,\"value\":%u,\"aux\":%u,"
            "\"r0\":%u,\"r1\":%u,\"r2\":%u,\"r3\":%u,\"r4\":%u,\"r5\":%u,\"r12\":%u,\"r13\":%u,\"r14\":%u}",
            i ? "," : "", e.seq, static_cast<unsigned long long>(e.cycles), e.kind, e.pc, e.cpsr, e.addr, e.value,
            e.aux, e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
    }
    reply.append("]}");
}

void tcp_cycle_anchor_reply(std::string_view line, std::string& reply) {
    std::uint64_t pc = 0;
    // The address is the one required argument, and it is checked before the buffer is allocated.
    if (!tcp_request_number(line, "\"pc\"", &pc)) return tcp_error_reply(reply, "missing pc");
    const auto n = static_cast<std::uint32_t>(count_from(line, {"\"hits\"", "\"count\"", "\"max\""}, 256, 65536));
    std::vector<std::uint64_t> stamps(n);
    // Asks for at most n cycle stamps of the instruction at pc. The buffer has room for exactly n,
    // so the two must change together.
    const std::uint32_t count = n ? runtime_insn_ring_cycles_at(static_cast<std::uint32_t>(pc), n, stamps.data()) : 0;
    reply.clear();
    // fp_count is the count of the whole instruction ring, while count is the number of stamps
    // found for this pc. A count of 0 beside a large fp_count means that the ring has content but
    // gave no match.
    append_format(reply, "{\"ok\":true,\"pc\":%llu,\"armed\":%u,\"fp_count\":%u,\"count\":%u,\"cyc\":[",
                  static_cast<unsigned long long>(pc), g_runtime_insn_trace ? 1u : 0u, runtime_insn_ring_count(),
                  count);
    for (std::uint32_t i = 0; i < count; ++i)
        append_format(reply, "%s%llu", i ? "," : "", static_cast<unsigned long long>(stamps[i]));
    reply.append("]}");
}

void tcp_audio_state_reply(const gba::GbaBus& bus, std::string& reply) {
    const gba::Apu& apu = bus.apu;
    const std::uint32_t rate = audio_rate(apu);
    reply.clear();
    // The object is left open here; the FIFO and DMA members below each start with their own
    // comma, and the last line closes it. cycles_per_sample is worked back from the rounded rate,
    // with a test for rate 0 to avoid dividing by zero.
    append_format(reply,
                  "{\"ok\":true,\"rate\":%u,\"samples_generated\":%llu,\"soundbias\":%u,\"cycles_per_sample\":%u,"
                  "\"samples_per_event\":%u,\"cycle_accumulator\":%u,\"cycles_until_event\":%u",
                  rate, static_cast<unsigned long long>(apu.samples_generated), unsigned{apu.soundbias},
                  rate ? gba::Apu::kCpuHz / rate : 0, apu.samples_per_step(), apu.cycle_accumulator,
                  apu.cycles_until_step());
    for (int b = 0; b < 2; ++b) {
        const gba::FifoState f = apu.fifo_state(b != 0);
        append_format(
            reply,
            ",\"%s\":{\"write\":%u,\"read\":%u,\"count\":%u,\"shift_word\":%u,\"bytes_remaining\":%u,\"samples\":[",
            b ? "fifo_b" : "fifo_a", unsigned{f.write_index}, unsigned{f.read_index}, unsigned{f.count}, f.shift_word,
            unsigned{f.bytes_remaining});
        // Prints the 16 slots in storage order, whatever the fill count is. A reader needs the
        // read index and count above to tell queued samples from stale ones.
        for (int i = 0; i < 16; ++i) append_format(reply, "%s%d", i ? "," : "", int{f.samples[i]});
        reply.append("]}");
    }
    const gba::DmaState& dma = bus.io.dma().state();
    // Channels 1 and 2 are the ones the GBA can use to feed the two sound FIFOs, so the other
    // channels are left out.
    for (int ch = 1; ch <= 2; ++ch)
        append_format(reply, ",\"dma%d\":{\"next_source\":%u,\"next_dest\":%u,\"runs\":%llu,\"words\":%llu}", ch,
                      dma.dma_source[ch], dma.dma_dest[ch], static_cast<unsigned long long>(dma.dma_runs[ch]),
                      static_cast<unsigned long long>(dma.dma_units[ch]));
    reply.push_back('}');
}

void tcp_audio_capture_reply(const gba::GbaBus& bus, std::string_view line, std::string& reply) {
    const gba::Apu& apu = bus.apu;
    const std::uint64_t n = count_from(line, {"\"count\"", "\"max\""}, 8192, gba::Apu::kSampleLogSize);
    const std::uint64_t head = apu.samples_generated;
    std::uint64_t start = 0;
    // Defaults to the newest n samples: a head of 20000 and n of 8192 start at 11808. With fewer
    // samples than n generated so far, it starts at 0.
    if (!tcp_request_number(line, "\"start\"", &start)) start = n < head ? head - n : 0;
    std::vector<gba::SampleLogRecord> records(static_cast<std::size_t>(n));
    std::uint64_t first = start;
    const std::size_t copied = apu.copy_sample_log(start, records.size(), records.data(), &first);
    // The log keeps the last kSampleLogSize samples, so until that many exist the oldest index is
    // still 0.
    const std::uint64_t oldest = head < gba::Apu::kSampleLogSize ? 0 : head - gba::Apu::kSampleLogSize;
    // Seven columns of 16-bit samples take four hex digits each, plus 256 bytes for names and
    // numbers: 8192 samples reserve 229632 bytes. A new column must raise the 7.
    reply.reserve(copied * 7 * 4 + 256);
    reply.clear();
    append_format(reply, "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"first\":%llu,\"head\":%llu,\"oldest\":%llu",
                  audio_rate(apu), static_cast<unsigned long long>(copied), static_cast<unsigned long long>(first),
                  static_cast<unsigned long long>(head), static_cast<unsigned long long>(oldest));
    // Member pointers let one loop write every column. Each name becomes a key in the reply, in
    // the order of this table.
    static constexpr struct {
        const char* name;
        std::int16_t gba::SampleLogRecord::*field;
    } kColumns[] = {
        {"mixed", &gba::SampleLogRecord::mixed},       {"ch1", &gba::SampleLogRecord::ch1},
        {"ch2", &gba::SampleLogRecord::ch2},           {"ch3", &gba::SampleLogRecord::ch3},
        {"ch4", &gba::SampleLogRecord::ch4},           {"direct_a", &gba::SampleLogRecord::direct_a},
        {"direct_b", &gba::SampleLogRecord::direct_b},
    };
    std::vector<std::uint8_t> bytes(copied * 2);
    for (const auto& column : kColumns) {
        for (std::size_t i = 0; i < copied; ++i) {
            // The cast to unsigned keeps the bit pattern and makes the shift well defined. Bytes
            // go out low first, so -2 becomes 0xFFFE and is sent as FE FF.
            const auto v = static_cast<std::uint16_t>(records[i].*column.field);
            bytes[2 * i] = static_cast<std::uint8_t>(v);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
        }
        append_format(reply, ",\"%s\":", column.name);
        tcp_append_hex(reply, bytes.data(), bytes.size());
    }
    reply.push_back('}');
}
