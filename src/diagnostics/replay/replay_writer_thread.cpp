// The disk side of the replay writer: takes records out of the ring in order
// and turns them into segment, checkpoint and companion files. The first
// failure latches status 3 and ends the thread; the recorder reports it.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "diagnostics/replay/fingerprint_hash.h"
#include "diagnostics/replay/replay_writer.h"
#include "platform/file_io.h"
#include "platform/private_files.h"
#include "platform/timing.h"

namespace corvantel::debug {

bool copy_file_contents(const std::string& source, const std::string& destination, std::uint64_t max_size) {
    // The sized reader never waits on a pipe and never reads a device, so a
    // link to /dev/zero or a FIFO in place of a companion costs nothing.
    std::vector<std::uint8_t> bytes;
    if (platform::read_file(source, bytes, max_size) != platform::ReadStatus::ok) return true;
    std::FILE* out = platform::open_private_file(destination);
    if (!out) return false;
    // An empty source still creates an empty destination; the test avoids passing fwrite the null
    // pointer an empty vector may hold.
    const bool whole = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    // Closing writes out what stdio still buffers, so its result counts as much as that of fwrite,
    // and it runs even after a short write.
    const bool closed = std::fclose(out) == 0;
    return whole && closed;
}

namespace {

constexpr std::size_t kStreamBuffer = 65536;
constexpr std::int64_t kFlushInterval = 100000000;  // 100 ms

// Owned by the disk thread alone, apart from the queue it refers to. The stream buffers must
// outlive the streams using them, so both files are closed before this goes out of scope.
struct DiskState {
    ReplayWriterQueue& q;
    std::FILE* segment = nullptr;
    std::FILE* checkpoint = nullptr;
    std::unique_ptr<char[]> segment_buffer{new char[kStreamBuffer]};
    std::unique_ptr<char[]> checkpoint_buffer{new char[kStreamBuffer]};
    // Where the next checkpoint will begin in the checkpoint file, as printed on its S line.
    std::uint64_t checkpoint_offset = 0;
    // The last hash of each region within the current segment, repeated for regions marked
    // unchanged.
    std::uint64_t region_hash[kReplayMaxRegions] = {};
    std::int64_t delay_us = 0;
};

// Closes the checkpoint file, then the segment file; false when either failed.
bool close_files(DiskState& d) {
    bool ok = true;
    // fclose stands before `&& ok` so that it runs whatever happened earlier. The pointer is
    // cleared even on failure, since the stream is gone either way; a second call then finds
    // nothing open and succeeds.
    if (d.checkpoint) ok = std::fclose(d.checkpoint) == 0 && ok;
    d.checkpoint = nullptr;
    if (d.segment) ok = std::fclose(d.segment) == 0 && ok;
    d.segment = nullptr;
    return ok;
}

// The payload bytes [at, at + size) as at most two pieces.
template <class Visit>
void ring_pieces(const DiskState& d, std::uint64_t at, std::uint64_t size, Visit&& visit) {
    if (size == 0) return;
    const std::uint64_t first = std::min(size, kReplayRingSize - at);
    visit(d.q.ring.data() + at, first);
    if (first < size) visit(d.q.ring.data(), size - first);
}

bool write_ring(const DiskState& d, std::FILE* f, std::uint64_t at, std::uint64_t size) {
    bool ok = true;
    ring_pieces(d, at, size, [&](const std::uint8_t* p, std::uint64_t n) {
        // After a short write the second piece is skipped, so no bytes land behind a gap.
        if (ok && std::fwrite(p, 1, n, f) != n) ok = false;
    });
    return ok;
}

// Feeds the pieces to one hasher in order, which avoids joining a wrapped payload in memory first.
std::uint64_t hash_ring(const DiskState& d, std::uint64_t at, std::uint64_t size) {
    FingerprintHasher h;
    ring_pieces(d, at, size, [&](const std::uint8_t* p, std::uint64_t n) { h.update(p, n); });
    return h.digest();
}

// Reads the segment-open block's strings and counts, each checked against
// the block's end.
struct BlockReader {
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    bool u32(std::uint32_t& v) {
        // `at` never passes the end, so the subtraction cannot wrap; comparing what is left also
        // avoids an overflow that at + n could have.
        if (bytes.size() - at < 4) return false;
        v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | bytes[at + static_cast<std::size_t>(i)];
        at += 4;
        return true;
    }
    bool u64(std::uint64_t& v) {
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        // The low word comes first, matching append_u64. If the high word is missing, the position
        // has already moved by 4, so the caller has to give up on the block.
        if (!u32(low) || !u32(high)) return false;
        v = (std::uint64_t{high} << 32) | low;
        return true;
    }
    bool string(std::string& s) {
        std::uint32_t n = 0;
        if (!u32(n) || bytes.size() - at < n) return false;
        s.assign(reinterpret_cast<const char*>(bytes.data() + at), n);
        at += n;
        return true;
    }
};

bool write_text_file(const std::string& path, const std::string& contents) {
    std::FILE* f = platform::open_private_file(path);
    if (!f) return false;
    const bool written = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
    return std::fclose(f) == 0 && written;
}

// Ends the previous segment, then opens the new pair of files and creates the companions. Streams
// opened before a failure stay in the state, where fail closes them.
bool open_segment(DiskState& d, std::uint64_t at, std::uint64_t size) {
    std::vector<std::uint8_t> block;
    block.reserve(size);
    // The block is copied out in one run because a string or count may straddle the ring's end.
    ring_pieces(d, at, size, [&](const std::uint8_t* p, std::uint64_t n) { block.insert(block.end(), p, p + n); });
    BlockReader r{block};
    std::string path;
    std::string header;
    const bool well_formed = r.string(path) && r.string(header);
    // The old files are closed before the block is judged, so a malformed one still leaves the
    // previous segment complete. An error while closing them counts as a failure of this record.
    if (!close_files(d)) return false;
    // Hashes do not carry over: a region marked unchanged before it was ever sent in this segment
    // prints as sixteen zeros.
    std::memset(d.region_hash, 0, sizeof d.region_hash);
    if (!well_formed) return false;
    d.segment = platform::open_private_file(path);
    // The checkpoint file sits beside the segment: a path of run.txt gives run.txt.state.
    d.checkpoint = platform::open_private_file(path + ".state");
    if (!d.segment || !d.checkpoint) return false;
    // setvbuf has to come before any other operation on the stream, so the header text is written
    // after it.
    if (std::setvbuf(d.segment, d.segment_buffer.get(), _IOFBF, kStreamBuffer) != 0 ||
        std::setvbuf(d.checkpoint, d.checkpoint_buffer.get(), _IOFBF, kStreamBuffer) != 0)
        return false;
    if (std::fwrite(header.data(), 1, header.size(), d.segment) != header.size()) return false;
    std::uint32_t copies = 0;
    std::uint32_t texts = 0;
    if (!r.u32(copies) || !r.u32(texts)) return false;
    // A count larger than the block really holds ends at the first entry that cannot be read.
    for (std::uint32_t i = 0; i < copies; ++i) {
        std::string source;
        std::string destination;
        std::uint64_t limit = 0;
        if (!r.string(source) || !r.string(destination) || !r.u64(limit) ||
            !copy_file_contents(source, destination, limit))
            return false;
    }
    for (std::uint32_t i = 0; i < texts; ++i) {
        std::string contents;
        std::string destination;
        if (!r.string(contents) || !r.string(destination) || !write_text_file(destination, contents)) return false;
    }
    d.checkpoint_offset = 0;
    return true;
}

bool write_checkpoint(DiskState& d, const ReplayQueueHeader& h, std::uint64_t at) {
    const std::uint64_t length = h.payload_length;
    // The bytes go to the checkpoint file before the segment mentions them, so a failed write
    // leaves no S line behind.
    if (!d.checkpoint || !write_ring(d, d.checkpoint, at, length)) return false;
    const std::uint64_t hash = hash_ring(d, at, length);
    if (!d.segment) return false;
    // The line gives offset, length, hash and letter. After a first checkpoint of 1000 bytes, a
    // second of 500 is listed as S 1000 500, then its hash and letter.
    if (std::fprintf(d.segment, "S %" PRIu64 " %" PRIu64 " %016" PRIx64 " %c\n", d.checkpoint_offset, length, hash,
                     static_cast<char>(h.letter)) < 0)
        return false;
    d.checkpoint_offset += length;
    return true;
}

bool write_fingerprint(DiskState& d, const ReplayQueueHeader& h, std::uint64_t at) {
    if (d.delay_us > 0) platform::sleep_for_ns(d.delay_us * 1000);
    // The bound protects both sizes and region_hash, which have kReplayMaxRegions entries.
    if (!d.segment || h.region_count > kReplayMaxRegions) return false;
    if (std::fprintf(d.segment, "H %" PRIu64, h.frame) < 0) return false;
    for (std::uint32_t i = 0; i < h.region_count; ++i) {
        // Only changed regions have bytes in the payload, so `at` moves past those alone. With
        // mask 2 and three regions, the first and third are hashed from adjacent bytes and the
        // second repeats its stored hash, which keeps one column per region.
        if ((h.unchanged_mask >> i & 1u) == 0) {
            d.region_hash[i] = hash_ring(d, at, h.sizes[i]);
            at = (at + h.sizes[i]) & kReplayRingMask;
        }
        if (std::fprintf(d.segment, " %016" PRIx64, d.region_hash[i]) < 0) return false;
    }
    return std::fputc('\n', d.segment) != EOF;
}

bool delete_path(const DiskState& d, std::uint64_t at, std::uint64_t size) {
    std::string path;
    ring_pieces(d, at, size, [&](const std::uint8_t* p, std::uint64_t n) { path.append(p, p + n); });
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // A file that is already gone counts as deleted.
    return !ec || ec == std::errc::no_such_file_or_directory;
}

// One record; false on a failure. `due` gets the flush-due mark.
bool handle(DiskState& d, const ReplayQueueHeader& h, std::uint64_t payload, bool& due) {
    switch (static_cast<ReplayQueueKind>(h.kind)) {
        case ReplayQueueKind::open_segment: due = true; return open_segment(d, payload, h.payload_length);
        case ReplayQueueKind::checkpoint: due = true; return write_checkpoint(d, h, payload);
        case ReplayQueueKind::line: due = true; return d.segment && write_ring(d, d.segment, payload, h.payload_length);
        case ReplayQueueKind::fingerprint: due = true; return write_fingerprint(d, h, payload);
        // With no segment open there is no stream to flush, so the mark is dropped.
        case ReplayQueueKind::delete_file: due = d.segment != nullptr; return delete_path(d, payload, h.payload_length);
        case ReplayQueueKind::close_segment: due = false; return close_files(d);
    }
    // An unknown kind ends the thread as a write failure, since the record cannot be interpreted.
    return false;
}

void fail(DiskState& d) {
    int expected = 0;
    // Swapping only from 0 keeps an invalid status the producer latched first. The close result is
    // ignored because the failure is already recorded.
    d.q.status.compare_exchange_strong(expected, ReplayWriterState::write_failed);
    close_files(d);
}

}  // namespace

// Polls the ring, handles one record per turn and flushes at intervals, until it is stopped with
// an empty ring or a record or flush fails. Both ways out close the files.
void replay_writer_thread(ReplayWriterQueue* queue) {
    DiskState d{*queue};
    if (const char* delay = std::getenv("CORVANTEL_DIAGNOSTICS_TEST_WRITER_DELAY_US"))
        d.delay_us = std::strtoll(delay, nullptr, 10);
    ReplayWriterQueue& q = *queue;
    // Relaxed is enough because this thread is the one that advances read_position.
    std::uint64_t read = q.read_position.load(std::memory_order_relaxed);
    bool due = false;
    std::int64_t last_flush = platform::monotonic_now_ns();
    for (;;) {
        const std::uint64_t write = q.write_position.load(std::memory_order_acquire);
        if (write == read) {
            if (q.stop.load()) {
                // A last record may have been pushed between the load above and the stop. Having
                // seen stop, this second load sees it too, and the loop goes round again to write
                // it.
                if (q.write_position.load(std::memory_order_acquire) != read) continue;
                if (!close_files(d)) {
                    int expected = 0;
                    q.status.compare_exchange_strong(expected, ReplayWriterState::write_failed);
                }
                return;
            }
            // The producer sends no wake-up, so an idle thread looks again after 2 ms.
            platform::sleep_for_ns(2000000);
        } else {
            std::uint8_t bytes[kReplayHeaderSize];
            // A header may itself wrap: at read = 33554400 its first 32 bytes are at the end of
            // the ring and 104 at the start.
            const std::uint64_t first = std::min<std::uint64_t>(kReplayHeaderSize, kReplayRingSize - read);
            std::memcpy(bytes, q.ring.data() + read, first);
            if (first < kReplayHeaderSize) std::memcpy(bytes + first, q.ring.data(), kReplayHeaderSize - first);
            const ReplayQueueHeader h = decode_queue_header(bytes);
            const std::uint64_t payload = (read + kReplayHeaderSize) & kReplayRingMask;
            if (!handle(d, h, payload, due)) {
                fail(d);
                return;
            }
            read = (payload + h.payload_length) & kReplayRingMask;
            // Moved only after the record is handled, because the handlers read the payload in
            // place; releasing it sooner would let the producer overwrite it.
            q.read_position.store(read, std::memory_order_release);
        }
        const std::int64_t now = platform::monotonic_now_ns();
        // Also reached on idle turns, so the last records before a pause are flushed without
        // waiting for another one.
        if (due && now - last_flush >= kFlushInterval) {
            // The checkpoint file goes first, so the S lines flushed here refer to bytes already
            // handed to the system.
            if ((d.checkpoint && std::fflush(d.checkpoint) != 0) || (d.segment && std::fflush(d.segment) != 0)) {
                fail(d);
                return;
            }
            last_flush = now;
            due = false;
        }
    }
}

}  // namespace corvantel::debug
