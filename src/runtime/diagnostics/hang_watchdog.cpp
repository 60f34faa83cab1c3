/*
 * Detects a guest that runs on without halting and saves what is needed to see where it is stuck.
 * The check compares elapsed time and two counters with the baseline in g_runtime_hang_watchdog; a
 * halt or movement in both counters renews it. When the time runs out, the dump builds the
 * register and object texts once, logs them, then writes the same strings to hang_dump.log,
 * followed by the two trace files.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "platform/clock_time.h"
#include "platform/folder_write.h"
#include "platform/log/messages.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"

using quenlo::log::Module;

RuntimeHangWatchdog g_runtime_hang_watchdog;
std::uint64_t g_runtime_vcount_elisions = 0;

namespace {

constexpr std::uint64_t kClockReadMask = 0xFFFFF;  // one clock reading per 1,048,576 checks
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
constexpr std::uint32_t kFpTailRecords = 16384;
constexpr std::uint32_t kTraceRecords = 4096;
constexpr std::size_t kRegsTextLimit = 511;
constexpr std::size_t kObjTextLimit = 251;

// The escapes are the UTF-8 bytes of a dash; the space after them ends the last hex escape.
const char* const kReason = "guest has not HALTed for several seconds \xE2\x80\x94 likely a busy-spin freeze";

// Time and both counters form one baseline, so later checks measure all three from the same
// moment.
void note_progress(RuntimeHangWatchdog& w, std::int64_t now) {
    w.last_progress_ns = now;
    w.vblank_at_progress = g_runtime_vblank_count;
    w.elisions_at_progress = g_runtime_vcount_elisions;
}

// R0 to R9 take 14 characters each and R10 to R15 take 15, so the text is 230 long and stays under
// the limit.
std::string register_text() {
    std::string regs;
    char one[32];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(one, sizeof one, "r%d=0x%08X ", i, g_cpu.R[i]);
        regs += one;
    }
    if (regs.size() > kRegsTextLimit) regs.resize(kRegsTextLimit);
    return regs;
}

// The object R0 points at: spinning code usually waits on one of its fields.
std::string object_text(gba::GbaBus& bus) {
    // The word at 0x5C is read ahead of the listing, so it appears even when the length limit ends
    // the loop early.
    const std::uint32_t base = g_cpu.R[0];
    char text[96];
    std::snprintf(text, sizeof text, "obj@r0=0x%08X  *(r0+0x5c)=0x%08X  obj[0x00..0x60]:", base,
                  bus.read32(base + 0x5C));
    std::string obj = text;
    // The size is tested before each word is added. From a 58-character heading and 9 per word, 21
    // words give 247, one more is added, and the loop ends at 256 with offset 0x54 as the last.
    for (std::uint32_t offset = 0; offset <= 0x5C && obj.size() <= kObjTextLimit; offset += 4) {
        std::snprintf(text, sizeof text, " %08X", bus.read32(base + offset));
        obj += text;
    }
    return obj;
}

void write_dump_log(const std::string& regs, const std::string& obj, const std::string& m4a) {
    corvantel::platform::write_made_file("hang_dump.log", [&](std::FILE* f) {
        return std::fprintf(
                   f, "reason=%s\npc=0x%08X\ncpsr=0x%08X\ncycles=%llu\nvblank_starts=%llu\nregs=%s\n%s\nm4a=%s\n",
                   kReason, g_cpu.R[15], g_cpu.cpsr, static_cast<unsigned long long>(g_runtime_clock),
                   static_cast<unsigned long long>(g_runtime_vblank_count), regs.c_str(), obj.c_str(), m4a.c_str()) > 0;
    });
}

void write_trace_file() {
    std::vector<RuntimeTraceEntry> entries(kTraceRecords);
    const std::uint32_t n = runtime_trace_copy_recent(entries.data(), kTraceRecords);
    const bool written =
        corvantel::platform::write_made_file("hang_trace.csv", [&](std::FILE* f) {
            std::fputs("seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr\n", f);
            // Only the n copied entries become rows; with none, the file holds just the heading.
            for (std::uint32_t i = 0; i < n; ++i) {
                const RuntimeTraceEntry& e = entries[i];
                std::fprintf(
                    f,
                    "%u,%llu,%u,0x%08X,0x%08X,0x%08X,0x%X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,0x%08X,"
                    "0x%08X\n",
                    e.seq, static_cast<unsigned long long>(e.cycles), e.kind, e.pc, e.addr, e.value, e.aux, e.r0, e.r1,
                    e.r2, e.r3, e.r4, e.r5, e.r12, e.sp, e.lr);
            }
            return true;
        }) == corvantel::platform::WriteStatus::ok;
    if (!written) return;
    quenlo::log::message(Module::hang_watchdog,
                         "wrote hang_trace.csv (%u mem-write/branch records \xE2\x80\x94 frozen at spin onset; find "
                         "the corrupt-value writer here).\n",
                         n);
}

}  // namespace

void runtime_hang_watchdog_check(bool halted) {
    RuntimeHangWatchdog& w = g_runtime_hang_watchdog;
    // The first check sets the baseline, since a last progress time of 0 could look like a long
    // hang at once.
    if (!w.started) {
        w.started = true;
        w.hang_seconds = runtime_options().hang_seconds;
        note_progress(w, corvantel::platform::steady_nanoseconds());
    }
    if (halted) {
        // A halt renews the time alone; the counters keep their older baseline.
        w.last_progress_ns = corvantel::platform::steady_nanoseconds();
        return;
    }
    // Both counters must have moved: VBlanks passing without an elision, or elisions within one
    // frame, do not count as progress.
    if (g_runtime_vcount_elisions != w.elisions_at_progress && g_runtime_vblank_count != w.vblank_at_progress) {
        note_progress(w, corvantel::platform::steady_nanoseconds());
        return;
    }
    if (w.dumped) return;
    // Only checks that get this far are counted, and the count is not cleared on progress, so a
    // hang may be noticed up to 1,048,576 checks late.
    if ((++w.checks & kClockReadMask) != 0) return;
    const std::int64_t now = corvantel::platform::steady_nanoseconds();
    // The division drops fractions: with a limit of 4, 3.9 seconds gives 3 and waits, while 4.0
    // gives 4 and dumps.
    if ((now - w.last_progress_ns) / kNanosecondsPerSecond < w.hang_seconds) return;
    hang_watchdog_dump();
    w.dumped = true;
}

void hang_watchdog_dump() {
    gba::GbaBus* const bus = g_runtime_bus;
    if (!bus) return;
    std::string m4a;
    bus->mp2k_state_json(m4a);
    const std::string regs = register_text();
    const std::string obj = object_text(*bus);
    quenlo::log::message(Module::plain,
                         "\n[hang-watchdog] %s\n  pc=0x%08X cpsr=0x%08X cycles=%llu vblank_starts=%llu\n  %s\n  %s\n"
                         "  m4a=%s\n",
                         kReason, g_cpu.R[15], g_cpu.cpsr, static_cast<unsigned long long>(g_runtime_clock),
                         static_cast<unsigned long long>(g_runtime_vblank_count), regs.c_str(), obj.c_str(),
                         m4a.c_str());
    write_dump_log(regs, obj, m4a);
    const std::uint32_t tail = runtime_insn_ring_write_csv("hang_fp_tail.csv", kFpTailRecords);
    quenlo::log::message(Module::hang_watchdog,
                         "wrote hang_fp_tail.csv (%u records); arm CORVANTEL_INSN_TRACE=1 if 0.\n", tail);
    write_trace_file();
}
