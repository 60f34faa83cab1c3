// The IRQ and SWI entry rings and their CSV files.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "platform/file_io.h"
#include "platform/process_info.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/scheduler.h"

namespace {

// A fixed-size ring: next_ is the slot the next record goes to, and count_ stops growing at the
// capacity, after which each add overwrites the oldest record. add does not check the storage, so
// ensure must have returned true before it.
template <typename Record>
class EntryRing {
public:
    // Allocated, zero-filled, on first use; false when there is no memory.
    bool ensure() {
        if (!records_) records_.reset(new (std::nothrow) Record[kRuntimeEntryLogCapacity]());
        return records_ != nullptr;
    }
    bool allocated() const { return records_ != nullptr; }
    void add(const Record& r) {
        records_[next_] = r;
        next_ = (next_ + 1) % kRuntimeEntryLogCapacity;
        if (count_ < kRuntimeEntryLogCapacity) ++count_;
    }
    std::uint32_t count() const { return count_; }
    // The newest min(count, max) records, oldest first.
    std::uint32_t copy(Record* out, std::uint32_t max) const {
        if (!out || max == 0 || count_ == 0 || !records_) return 0;
        const std::uint32_t n = count_ < max ? count_ : max;
        // The capacity is added before n is taken away because the values are unsigned and next_
        // may be smaller than n. With a capacity of 8, next_ 2 and n 3, first is (2 + 8 - 3) % 8 =
        // 7, and the loop reads slots 7, 0 and 1.
        const std::uint32_t first = (next_ + kRuntimeEntryLogCapacity - n) % kRuntimeEntryLogCapacity;
        for (std::uint32_t i = 0; i < n; ++i) out[i] = records_[(first + i) % kRuntimeEntryLogCapacity];
        return n;
    }

private:
    std::unique_ptr<Record[]> records_;
    std::uint32_t next_ = 0;
    std::uint32_t count_ = 0;
};

// The entry logs' record: both rings and the SWI log switch.
struct EntryLogs {
    EntryRing<IrqLogRecord> irq;
    EntryRing<SwiLogRecord> swi;
    int swi_state = -1;  // -1 not looked up yet, 0 off, 1 on
};
EntryLogs g_logs;

// The file appears whole or not at all: a new temporary file of this
// process (never one that is already there), flushed, renamed.
bool write_whole(const char* path, const std::string& text) {
    const std::string target(path);
    // The temporary name is the target's plus the process id, so it lies in the same directory and
    // two processes writing the same log do not share it.
    const std::string temp = target + "." + std::to_string(corvantel::platform::process_id()) + ".tmp";
    const corvantel::platform::WriteStatus written = corvantel::platform::write_new_file_synced(
        temp, text.data(), text.size(), corvantel::platform::kDefaultFileMode);
    if (written != corvantel::platform::WriteStatus::ok) {
        // Only a failed write removes the file; after other failures the path is left alone, since
        // what is there may not be this call's.
        if (written == corvantel::platform::WriteStatus::write_failed) corvantel::platform::remove_file(temp);
        return false;
    }
    if (!corvantel::platform::rename_file(temp, target)) {
        corvantel::platform::remove_file(temp);
        return false;
    }
    return true;
}

// Returns the number of rows written, or 0 for a null path, an empty ring, no memory or a failed
// write. An empty ring makes no file, not even one with just the header.
template <typename Record, typename Row>
std::uint32_t write_csv(const EntryRing<Record>& ring, const char* path, const char* header, Row row) {
    if (!path || !ring.allocated() || ring.count() == 0) return 0;
    std::unique_ptr<Record[]> copy(new (std::nothrow) Record[ring.count()]);
    if (!copy) return 0;
    const std::uint32_t n = ring.copy(copy.get(), ring.count());
    std::string text(header);
    text.reserve(text.size() + std::size_t{n} * 96);
    char line[256];
    for (std::uint32_t i = 0; i < n; ++i) {
        // The row number is the index in this copy: 0 is the oldest record still held, not the
        // first ever logged.
        const int len = row(line, sizeof line, i, copy[i]);
        // snprintf returns the length it wanted, not what fitted, so a row must stay below the
        // buffer's 256 bytes or append would read past it. The longest SWI row takes 109
        // characters with its newline.
        if (len > 0) text.append(line, static_cast<std::size_t>(len));
    }
    return write_whole(path, text) ? n : 0;
}

}  // namespace

void runtime_irq_log_add(std::uint32_t source, std::uint32_t return_pc, std::uint32_t cpsr) {
    // Without memory the record is dropped and the next entry tries the allocation again; the SWI
    // log gives up instead.
    if (!g_logs.irq.ensure()) return;
    g_logs.irq.add(IrqLogRecord{g_runtime_clock, source, return_pc, cpsr, g_runtime_irq_from_halt});
}

std::uint32_t runtime_irq_log_count() { return g_logs.irq.count(); }

std::uint32_t runtime_irq_log_copy(IrqLogRecord* out, std::uint32_t max) { return g_logs.irq.copy(out, max); }

std::uint32_t runtime_irq_log_write_csv(const char* path) {
    return write_csv(g_logs.irq, path, "seq,cycles,src,ret,cpsr,from_halt\n",
                     [](char* buf, std::size_t size, std::uint32_t seq, const IrqLogRecord& r) {
                         return std::snprintf(buf, size, "%u,%llu,0x%04x,0x%08x,0x%08x,%u\n", seq,
                                              static_cast<unsigned long long>(r.cycles), r.source, r.return_pc, r.cpsr,
                                              r.from_halt);
                     });
}

bool runtime_swi_log_enabled() {
    // The option is read once and the answer kept until runtime_entry_logs_reset, so later changes
    // to it go unseen.
    if (g_logs.swi_state < 0) g_logs.swi_state = runtime_options().swi_log ? 1 : 0;
    return g_logs.swi_state == 1;
}

// runtime_swi_enter calls this before it asks the SWI hook and before it charges cycles, so SWIs
// the hook answers are logged too, with the clock as it stood before the entry.
void runtime_swi_log_add(std::uint32_t imm, std::uint32_t return_pc, std::uint32_t r0, std::uint32_t r1,
                         std::uint32_t r2, std::uint32_t lr, std::uint32_t iwflags) {
    if (!runtime_swi_log_enabled()) return;
    if (!g_logs.swi.ensure()) {
        g_logs.swi_state = 0;  // no memory: logging switches itself off
        return;
    }
    g_logs.swi.add(SwiLogRecord{g_runtime_clock, imm, return_pc, r0, r1, r2, lr, iwflags});
}

std::uint32_t runtime_swi_log_count() { return g_logs.swi.count(); }

std::uint32_t runtime_swi_log_copy(SwiLogRecord* out, std::uint32_t max) { return g_logs.swi.copy(out, max); }

std::uint32_t runtime_swi_log_write_csv(const char* path) {
    return write_csv(g_logs.swi, path, "seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n",
                     [](char* buf, std::size_t size, std::uint32_t seq, const SwiLogRecord& r) {
                         return std::snprintf(buf, size, "%u,%llu,%u,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x,0x%08x\n", seq,
                                              static_cast<unsigned long long>(r.cycles), r.imm, r.return_pc, r.r0, r.r1,
                                              r.r2, r.lr, r.iwflags);
                     });
}

// Assigning a fresh record frees both rings and sets swi_state back to -1, so the option is looked
// up again and the next logged entry allocates anew.
void runtime_entry_logs_reset() { g_logs = EntryLogs{}; }
